# The player program is judged by its size: the stripped `minnow` must stay within
# 64 KiB (tests/app/player_size_test.sh checks it). Everything it links is built
# with each function and object in a section of its own, which the player's link
# drops where unused, and without exception machinery, unwind tables or run-time
# type information: nothing the player runs throws or asks an object its type (the
# code that throws belongs to the tools). The player's code outside the
# synthesizer is also built for size: the render pump, the sequencer and the
# conversion into the ring cost a few hundredths of a per cent of a core however
# they are built. The synthesizer's sample loops keep -O2, since their speed is the
# player's processor load.
# Sanitizer and fuzz builds keep everything: their reports unwind the stack. The
# Windows build is not held to the size.
#
# Other programs that link these libraries (minnow-tool, the tests) get them as
# built here; an exception thrown through a player function ends such a program.

set(minnow_player_size_flags
  -ffunction-sections -fdata-sections
  -fno-exceptions -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-rtti)
if(NOT WIN32 AND NOT APPLE)
  list(APPEND minnow_player_size_flags -fno-plt) # ELF: calls through the GOT
endif()

# Relative relocations packed into a bitmap where the linker and C library know
# them (binutils 2.38, glibc 2.36): the program stays position-independent.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" MINNOW_PACK_RELATIVE_RELOCS)

function(minnow_player_code optimisation)
  foreach(target ${ARGN})
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE ${minnow_player_size_flags} ${optimisation})
    endif()
  endforeach()
endfunction()

function(minnow_player_link)
  foreach(target ${ARGN})
    if(TARGET ${target})
      # Unused sections out, the code and data segments packed without page gaps
      # between them, no library that nothing calls, and library functions
      # called through the GOT, bound at start (which makes the whole GOT
      # read-only then) instead of through a PLT.
      target_link_options(${target} PRIVATE
        -Wl,--gc-sections -Wl,-z,noseparate-code -Wl,--as-needed -Wl,-z,now)
      if(MINNOW_PACK_RELATIVE_RELOCS)
        target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
      endif()
    endif()
  endforeach()
endfunction()

# The player as the README builds it (Release, GCC): the size check applies to it.
set(MINNOW_PLAYER_SIZE_CHECK OFF)
if(NOT MINNOW_SANITIZE AND NOT MINNOW_TSAN AND NOT MINNOW_FUZZ AND NOT WIN32
   AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  if(CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(MINNOW_PLAYER_SIZE_CHECK ON)
  endif()
  # The synthesizer is one library for every program, built as the player needs it:
  # at -O2, where its code is about a sixth smaller than at -O3, with functions
  # starting unaligned (each is entered once per block or less, and the padding
  # would cost about 300 bytes; unaligned jump targets would save 500 more, but made
  # the rendering 5 % slower). The whole lane renders, which the player does not link
  # (it has the filter lanes alone), keep the full optimisation of the build type:
  # their speed is the tools'.
  minnow_player_code("-O2;-falign-functions=1" minnow_synth minnow_units minnow_effects minnow_lanes_filters)
  minnow_player_code("" minnow_lanes_sse2 minnow_lanes_avx2 minnow_lanes_avx512)
  # Its per-event and per-block code (events, the modulation matrix and parameter
  # updates, envelopes and LFOs, the elementary functions behind the parameters, the
  # grouping of voices into lanes) runs a few hundred to a few thousand times a
  # second, against the 44,100 of every sample loop: built for size it is 2 KB
  # smaller, and the rendering's speed stays within the noise.
  set(minnow_block_sources
    synth/engine.cpp synth/events.cpp synth/voice_lanes.cpp
    synth/lane_kernels_filters.cpp synth/lane_kernels_all.cpp
    synth/units/elementary.cpp synth/units/envelope.cpp synth/units/lfo.cpp
    synth/units/numerics.cpp synth/units/seed.cpp)
  list(TRANSFORM minnow_block_sources PREPEND ${PROJECT_SOURCE_DIR}/)
  set_property(SOURCE ${minnow_block_sources} TARGET_DIRECTORY minnow_synth minnow_units
    APPEND PROPERTY COMPILE_OPTIONS -Os)
  minnow_player_code(-Os
    minnow_player minnow_device_output minnow_memory_ring
    minnow_format_read minnow_carried_song
    minnow_output_lock minnow_audio_thread minnow_audio_output minnow_alsa_device
    minnow_terminal minnow_player_console minnow_console minnow_console_lanes
    minnow-template minnow-lanes-template)
  # The link options are for ELF linkers.
  if(NOT WIN32 AND NOT APPLE)
    minnow_player_link(minnow-template minnow-lanes-template)
  endif()
endif()
