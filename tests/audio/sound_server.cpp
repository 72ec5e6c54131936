// Children, pseudo-terminals and the private sound server.
#include "tests/audio/sound_server.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utmp.h>

namespace minnow::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Builds an argv/envp-style array ending in nullptr that points into the strings' own buffers. It
// stays valid only while `strings` lives unchanged, which is why start keeps local copies that
// outlast the fork.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void execChild(const char* path, char* const* argv, char* const* envp) {
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore); // a child ended by a fatal signal leaves no core file
    execve(path, argv, envp);
    // Reached only when execve fails. 127 is the status a shell gives for a command it could not
    // run.
    _exit(127);
}

// Opens `path`, or /dev/null when it is empty, and moves it onto `fd`. If the open fails, `fd`
// keeps what was inherited. The mode 0644 matters only when O_CREAT creates the file.
void redirect(int fd, const std::string& path, int flags) {
    const int file = open(path.empty() ? "/dev/null" : path.c_str(), flags, 0644);
    if (file >= 0) {
        dup2(file, fd);
        close(file);
    }
}

} // namespace

TempDir::TempDir() {
    // mkdtemp fills in the six X's in place. On failure path_ stays empty and the destructor
    // removes nothing.
    char pattern[] = "/tmp/minnow-test-XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
        path_ = pattern;
    }
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::filesystem::remove_all(path_, ignored);
    }
}

std::string findOnPath(const std::string& name) {
    // A name with a slash is taken as given, without a search.
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = std::getenv("PATH");
    // Without PATH it searches /usr/bin, then /bin. The first executable candidate wins, and an
    // empty string means none was found.
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // A file that cannot be opened gives an empty string, not an error.
    text << in.rdbuf();
    return text.str();
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // True only if the file opened and the whole write went through.
    return static_cast<bool>(out);
}

std::vector<std::string> childEnvironment(const std::string& home, const std::string& runtimeDir) {
    // Children get only these variables plus any sanitizer options set for the test. Nothing else
    // of the test's environment reaches them.
    std::vector<std::string> env = {
        "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
        "HOME=" + home,
        "XDG_RUNTIME_DIR=" + runtimeDir,
        "TERM=xterm",
        "LANG=C",
    };
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    return env;
}

bool Child::start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                  const std::string& stdoutPath, const std::string& stderrPath) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    // argv must not be empty. The path is resolved before the fork so the child has nothing left
    // to do but exec.
    const std::string path = findOnPath(args[0]);
    if (path.empty()) {
        return false;
    }
    // Both pointer arrays are built before the fork, so the child allocates nothing between fork
    // and exec.
    auto argp = pointers(args);
    auto envp = pointers(env);
    const pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        // In the child: stdin reads from /dev/null, and stdout and stderr go to truncated files
        // (or /dev/null).
        redirect(STDIN_FILENO, "", O_RDONLY);
        redirect(STDOUT_FILENO, stdoutPath, O_WRONLY | O_CREAT | O_TRUNC);
        redirect(STDERR_FILENO, stderrPath, O_WRONLY | O_CREAT | O_TRUNC);
        execChild(path.c_str(), argp.data(), envp.data());
    }
    pid_ = pid;
    return true;
}

bool Child::startInTerminal(const std::vector<std::string>& argv,
                            const std::vector<std::string>& environment) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    const std::string path = findOnPath(args[0]);
    if (path.empty()) {
        return false;
    }
    auto argp = pointers(args);
    auto envp = pointers(env);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    // A fixed 24 by 80 window, so programs that lay out by terminal size see the same size on
    // every run.
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        return false;
    }
    // Taken before the fork, these are the settings before the child could change anything;
    // initialSettings() returns them.
    tcgetattr(slave_, &initialSettings_);
    const pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        close(master_);
        // Exit status 126 tells a failed terminal setup apart from a failed exec (127).
        if (login_tty(slave_) != 0) { // new session, controlling terminal, 0/1/2
            _exit(126);
        }
        execChild(path.c_str(), argp.data(), envp.data());
    }
    // A non-blocking master lets drain read until no data is left without hanging.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    pid_ = pid;
    return true;
}

bool Child::running() {
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    // WNOHANG gives 0 while the child runs. Any other result means this call reaped it or it
    // cannot be waited for.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
        return true;
    }
    pid_ = -1; // ended (and reaped), or not ours any more
    return false;
}

bool Child::wait(Milliseconds timeout, int& status) {
    if (pid_ <= 0) {
        return false;
    }
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Reading the terminal while waiting keeps a chatty child from blocking on a full
        // pseudo-terminal. The drain after the end collects its last output.
        drain();
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            drain();
            return true;
        }
        // A negative result means the process cannot be waited for; pid_ is left set then.
        // Otherwise it polls every 5 ms until the deadline.
        if (done < 0 || Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(Milliseconds(5));
    }
}

void Child::signal(int signal) {
    if (pid_ > 0) {
        ::kill(pid_, signal);
    }
}

// If `grace` runs out, SIGKILL and a blocking waitpid reap it, since SIGKILL cannot be caught.
// Both terminal ends are closed either way.
void Child::stop(int signal, Milliseconds grace) {
    if (pid_ > 0) {
        int status = 0;
        ::kill(pid_, signal);
        if (!wait(grace, status)) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    if (master_ >= 0) {
        close(master_);
        master_ = -1;
    }
    if (slave_ >= 0) {
        close(slave_);
        slave_ = -1;
    }
}

void Child::drain() {
    if (master_ < 0) {
        return;
    }
    // Reads until read reports no more data or an error; the master is non-blocking, so this
    // returns instead of waiting.
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(master_, buffer, sizeof buffer);
        if (got <= 0) {
            return;
        }
        output_.append(buffer, static_cast<size_t>(got));
    }
}

const std::string& Child::output() {
    drain();
    return output_;
}

bool Child::waitForOutput(const std::string& text, Milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (output().find(text) == std::string::npos) {
        if (Clock::now() > deadline) {
            return false;
        }
        // Waits at most 10 ms for terminal output, then searches everything read so far, including
        // text printed before the call.
        pollfd ready{master_, POLLIN, 0};
        poll(&ready, 1, 10);
    }
    return true;
}

void Child::type(const std::string& bytes) {
    if (master_ >= 0 && write(master_, bytes.data(), bytes.size()) < 0) {
        return; // the child has gone; the test sees that when it waits
    }
}

termios Child::terminalSettings() const {
    termios settings{};
    // Reads through slave_. After stop has closed it, the call fails and the zeroed settings come
    // back.
    tcgetattr(slave_, &settings);
    return settings;
}

double Child::cpuSeconds() const {
    // Reads /proc/<pid>/stat. The command name in parentheses may hold spaces or ')', so parsing
    // starts after the last ')', and skipping ") " makes the first field read field 3.
    const std::string stat = readFile("/proc/" + std::to_string(pid_) + "/stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) {
        return 0.0;
    }
    std::stringstream fields(stat.substr(end + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) {
            utime = std::stoull(field);
        } else if (index == 15) {
            stime = std::stoull(field);
        }
    }
    // The times are clock ticks: 250 ticks at 100 per second is 2.5 seconds. An unreadable file
    // gives 0.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

SoundServer::SoundServer(const std::string& directory)
    : directory_(directory), home_(directory + "/home"), runtimeDir_(directory + "/run") {}

bool SoundServer::available() const {
    return !findOnPath("pulseaudio").empty() && !findOnPath("parec").empty();
}

std::string SoundServer::log() const {
    return readFile(directory_ + "/pulse.log");
}

void preparePrivateHome(const std::string& home) {
    std::filesystem::create_directories(home + "/.config/pulse");
    // With autospawn off, a client finding no server fails instead of starting one of its own.
    writeFile(home + "/.config/pulse/client.conf", "autospawn = no\n");
}

bool SoundServer::start() {
    preparePrivateHome(home_);
    std::filesystem::create_directories(runtimeDir_);
    // Keeps the runtime directory, and the server socket inside it, to this user alone.
    chmod(runtimeDir_.c_str(), 0700);
    const std::string script = directory_ + "/server.pa";
    // The null sink uses the same layout parec records and samples() decodes: s16le, stereo,
    // 44,100 Hz.
    writeFile(script, std::string("load-module module-null-sink sink_name=") + kSink +
                          " rate=44100 channels=2 format=s16le norewinds=1\n"
                          "load-module module-native-protocol-unix auth-anonymous=1\n"
                          "set-default-sink " +
                          kSink + "\n");
    // -n skips the default startup script and -F runs ours. In the foreground, the tracked pid is
    // the server itself. An idle time of -1 keeps it from exiting between tests.
    if (!server_.start({"pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
                        "--use-pid-file=no", "--log-target=file:" + directory_ + "/pulse.log"},
                       environment())) {
        return false;
    }
    // Ready once its socket accepts a connection.
    const std::string socketPath = runtimeDir_ + "/pulse/native";
    const auto deadline = Clock::now() + Milliseconds(15000);
    while (Clock::now() < deadline) {
        // A server that has exited fails at once instead of using up the 15 seconds.
        if (!server_.running()) {
            return false;
        }
        // Each probe uses a fresh socket, closed at once, and probes repeat every 20 ms.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        const bool connected =
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (connected) {
            return true;
        }
        std::this_thread::sleep_for(Milliseconds(20));
    }
    return false;
}

void SoundServer::stop() {
    // A stopped process does not act on SIGTERM until it is continued, so it is thawed first.
    thaw();
    server_.stop(SIGTERM);
}

bool SoundServer::running() {
    return server_.running();
}

void SoundServer::freeze() {
    server_.signal(SIGSTOP);
}

void SoundServer::thaw() {
    server_.signal(SIGCONT);
}

void SoundServer::kill() {
    server_.stop(SIGKILL);
}

Recorder::Recorder(const SoundServer& server, const std::string& path)
    : server_(server), path_(path) {}

bool Recorder::start() {
    // Records the sink's monitor as raw s16le stereo at 44,100 Hz into path_, with parec's
    // messages in path_.log.
    if (!parec_.start({"parec", std::string("--device=") + SoundServer::kSink + ".monitor", "--raw",
                       "--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=20"},
                      server_.environment(), path_, path_ + ".log")) {
        return false;
    }
    const auto deadline = Clock::now() + Milliseconds(15000);
    while (Clock::now() < deadline) {
        struct stat info {};
        // Ready once the file holds any bytes. The loop fails early if parec exits, and gives up
        // after 15 seconds.
        if (stat(path_.c_str(), &info) == 0 && info.st_size > 0) {
            return true;
        }
        if (!parec_.running()) {
            return false;
        }
        std::this_thread::sleep_for(Milliseconds(10));
    }
    return false;
}

void Recorder::stop() {
    // SIGINT lets parec end on its own, with SIGKILL after the default grace.
    parec_.stop(SIGINT);
}

std::vector<int16_t> Recorder::samples() const {
    const std::string bytes = readFile(path_);
    // Four bytes per frame, and a trailing partial frame is dropped: 10 bytes give 2 frames, that
    // is 4 samples.
    const size_t frames = bytes.size() / 4;
    std::vector<int16_t> result(frames * 2);
    for (size_t i = 0; i < result.size(); ++i) {
        const auto lo = static_cast<uint8_t>(bytes[2 * i]);
        const auto hi = static_cast<uint8_t>(bytes[2 * i + 1]);
        result[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | hi << 8));
    }
    return result;
}

} // namespace minnow::testing
