// placeholder: written by the unit's author
