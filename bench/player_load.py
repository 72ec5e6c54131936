#!/usr/bin/env python3
"""How much the player costs while it plays, and how soon it starts.

Runs the player in a pseudo-terminal against a private PulseAudio server whose only
sink is a null sink, as the end-to-end tests do, and reports:

  * each thread's share of one core over a stretch of playing, from
    /proc/PID/task/TID/stat (utime + stime, in clock ticks) and, finer, from
    /proc/PID/task/TID/schedstat (nanoseconds on the processor), with the
    thread's context switches per second (its wake-ups, near enough);
  * launch to prompt: from just before the player is started until its prompt
    appears on the terminal;
  * launch to first sound: from the same moment until the first sounding frame
    reaches the sink, read from a recording of the sink's monitor (the recording's
    own latency, some tens of milliseconds, is included).

The sound server client library's own thread (named "threaded-ml") is counted
apart from the player's; the player's threads are told apart by the order they
start in: the console thread (the process itself), the device's pump, the feeder.

    bench/player_load.py build/app/minnow [--seconds 20] [--runs 5]
"""

import argparse
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PROMPT = b"press ESC to quit"
SINK = "minnow_sink"


def start_server(directory):
    home = os.path.join(directory, "home")
    run = os.path.join(directory, "run")
    os.makedirs(os.path.join(home, ".config", "pulse"))
    os.makedirs(run, mode=0o700)
    with open(os.path.join(home, ".config", "pulse", "client.conf"), "w") as f:
        f.write("autospawn = no\n")
    script = os.path.join(directory, "server.pa")
    with open(script, "w") as f:
        f.write(f"load-module module-null-sink sink_name={SINK} rate=44100 channels=2 "
                "format=s16le norewinds=1\n"
                "load-module module-native-protocol-unix auth-anonymous=1\n"
                f"set-default-sink {SINK}\n")
    env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": home, "XDG_RUNTIME_DIR": run,
           "TERM": "xterm", "LANG": "C"}
    server = subprocess.Popen(
        ["pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
         "--use-pid-file=no", "--log-target=file:" + os.path.join(directory, "pulse.log")],
        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    socket_path = os.path.join(run, "pulse", "native")
    deadline = time.monotonic() + 15
    while not os.path.exists(socket_path) and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.3)
    return server, env


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def thread_times(pid):
    """{tid: (name, clock ticks, nanoseconds)} for every thread of `pid`."""
    times = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                ns = int(f.read().split()[0])
        except OSError:
            continue
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                wakes = sum(int(line.split()[1]) for line in f
                            if line.startswith(("voluntary_ctxt", "nonvoluntary_ctxt")))
        except OSError:
            wakes = 0
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        ticks = int(fields[11]) + int(fields[12])  # utime, stime
        times[int(tid)] = (name, ticks, ns, wakes)
    return times


def read_until(fd, text, timeout):
    seen = b""
    deadline = time.monotonic() + timeout
    while text not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.001)
        if ready:
            try:
                seen += os.read(fd, 4096)
            except OSError:
                break
    return text in seen


def first_sound(path, from_frame):
    with open(path, "rb") as f:
        data = f.read()
    for i in range(from_frame * 4, len(data) - 3, 4):
        if data[i:i + 4] != b"\0\0\0\0":
            return i // 4
    return None


def one_run(player, seconds, measure_cpu):
    with tempfile.TemporaryDirectory(prefix="minnow-load-") as directory:
        server, env = start_server(directory)
        recording = os.path.join(directory, "sink.raw")
        parec = subprocess.Popen(
            ["parec", f"--device={SINK}.monitor", "--raw", "--format=s16le", "--rate=44100",
             "--channels=2", "--latency-msec=10", recording],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        while not os.path.exists(recording) or os.path.getsize(recording) < 44100:
            time.sleep(0.01)
        result = {}
        frames_before = os.path.getsize(recording) // 4
        launched = time.monotonic()
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(player, [player], env)
        try:
            if not read_until(fd, PROMPT, 30):
                raise RuntimeError("no prompt")
            result["prompt_ms"] = (time.monotonic() - launched) * 1000
            # The first sound: follow the recording until it sounds.
            sounding = None
            deadline = time.monotonic() + 5
            while sounding is None and time.monotonic() < deadline:
                time.sleep(0.05)
                sounding = first_sound(recording, frames_before)
            if sounding is not None:
                result["sound_ms"] = (sounding - frames_before) / 44.1
            if measure_cpu:
                time.sleep(2)
                before = thread_times(pid)
                start = time.monotonic()
                time.sleep(seconds)
                after = thread_times(pid)
                elapsed = time.monotonic() - start
                tick = os.sysconf("SC_CLK_TCK")
                rows = []
                for tid in sorted(after):
                    if tid not in before:
                        continue
                    name, ticks, ns, wakes = after[tid]
                    rows.append((tid, name, (ticks - before[tid][1]) / tick / elapsed * 100,
                                 (ns - before[tid][2]) / 1e9 / elapsed * 100,
                                 (wakes - before[tid][3]) / elapsed))
                result["threads"] = rows
            os.write(fd, b"\x1b")
            _, status = os.waitpid(pid, 0)
            result["exit"] = os.waitstatus_to_exitcode(status)
        finally:
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
            os.close(fd)
            stop(parec)
            stop(server)
        return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("player")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--runs", type=int, default=5, help="runs for the start-up times")
    args = parser.parse_args()
    if shutil.which("pulseaudio") is None or shutil.which("parec") is None:
        sys.exit("pulseaudio and parec are needed")
    player = os.path.abspath(args.player)

    run = one_run(player, args.seconds, True)
    roles = ["console (Escape poll)", "device pump", "feeder (render)"]
    own = 0.0
    print(f"per thread over {args.seconds:g} s of playing: % of one core from stat ticks, "
          "from schedstat, and context switches per second:")
    ours = 0
    for tid, name, stat_share, ns_share, wakes in run["threads"]:
        # The client library names its thread; ours start in a fixed order.
        if name == "threaded-ml" or ours >= len(roles):
            role = "sound server client"
        else:
            role = roles[ours]
            ours += 1
            own += ns_share
        print(f"  {tid:>7} {name:<16} {role:<22} {stat_share:6.2f} {ns_share:7.3f} {wakes:7.1f}")
    print(f"  player's own threads: {own:.3f} %")
    print(f"  exit code {run['exit']}")

    prompts = [run["prompt_ms"]]
    sounds = [run["sound_ms"]] if "sound_ms" in run else []
    for _ in range(args.runs - 1):
        r = one_run(player, 0, False)
        prompts.append(r["prompt_ms"])
        if "sound_ms" in r:
            sounds.append(r["sound_ms"])
    prompts.sort()
    sounds.sort()
    print("launch to prompt, ms:      median %.1f  (%s)" %
          (prompts[len(prompts) // 2], " ".join(f"{p:.1f}" for p in prompts)))
    if sounds:
        print("launch to first sound, ms: median %.1f  (%s)" %
              (sounds[len(sounds) // 2], " ".join(f"{s:.1f}" for s in sounds)))


if __name__ == "__main__":
    main()
