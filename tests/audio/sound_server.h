// Test harness for playback through a real sound server: a private PulseAudio
// server with only a null sink, a recorder on the sink's monitor, and programs run
// as children (optionally in a pseudo-terminal). Every process is started here and
// stopped here by its id; children also die with the test process.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

namespace minnow::testing {

using Milliseconds = std::chrono::milliseconds;

// A directory under /tmp, removed with everything in it on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Makes `home` a private home whose sound clients never start a server of their own.
void preparePrivateHome(const std::string& home);

// The environment children get: a clean one with a private HOME and runtime
// directory (so they reach only our server, if any), plus the sanitizer options.
std::vector<std::string> childEnvironment(const std::string& home, const std::string& runtimeDir);

// A child process. Destruction stops it if it still runs.
class Child {
  public:
    Child() = default;
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Starts argv[0] (looked up on PATH) with `environment`; standard input from
    // /dev/null, output to the given files (empty: /dev/null).
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& stdoutPath = "", const std::string& stderrPath = "");

    // Starts it in a new pseudo-terminal, as its session leader and foreground.
    bool startInTerminal(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment);

    pid_t pid() const { return pid_; }
    bool running();

    // Waits for the end; false on timeout. `status` is waitpid's.
    bool wait(Milliseconds timeout, int& status);

    // SIGTERM (or `signal`), then SIGKILL if it has not ended within `grace`.
    void stop(int signal = 15, Milliseconds grace = Milliseconds(3000));

    void signal(int signal);

    // Terminal side: everything the child printed so far, and key input.
    const std::string& output();
    bool waitForOutput(const std::string& text, Milliseconds timeout);
    void type(const std::string& bytes);
    // The terminal's settings, as the child left them (or as they were at start).
    termios terminalSettings() const;
    const termios& initialSettings() const { return initialSettings_; }

    // CPU time (user + system) of the whole process so far, in seconds.
    double cpuSeconds() const;

  private:
    void drain();

    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1; // kept open so the terminal outlives the child
    termios initialSettings_{};
    std::string output_;
};

// A private PulseAudio server: one null sink at 44,100 Hz, 16-bit stereo, no
// rewinds, reachable only through a socket in its private runtime directory.
class SoundServer {
  public:
    static constexpr const char* kSink = "minnow_sink";

    explicit SoundServer(const std::string& directory);
    ~SoundServer() { stop(); }

    bool start();           // and wait until it accepts connections
    void stop();            // orderly (thawed first if frozen)
    void kill();            // SIGKILL, as a crash would
    bool available() const; // pulseaudio and parec are installed
    bool running();

    // SIGSTOP: the server stays connected but answers nothing, as a hung one does.
    void freeze();
    void thaw(); // SIGCONT

    const std::string& home() const { return home_; }
    const std::string& runtimeDir() const { return runtimeDir_; }
    std::vector<std::string> environment() const { return childEnvironment(home_, runtimeDir_); }
    std::string log() const;

  private:
    std::string directory_;
    std::string home_;
    std::string runtimeDir_;
    Child server_;
};

// parec on the sink's monitor, raw 16-bit stereo at 44,100 Hz, into a file.
class Recorder {
  public:
    Recorder(const SoundServer& server, const std::string& path);
    bool start(); // and wait until the recording grows
    void stop();
    // The recording so far as interleaved samples (whole frames only).
    std::vector<int16_t> samples() const;

  private:
    const SoundServer& server_;
    std::string path_;
    Child parec_;
};

std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& text);
std::string findOnPath(const std::string& name);

} // namespace minnow::testing
