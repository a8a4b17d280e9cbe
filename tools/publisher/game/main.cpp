// The sample game that the publisher packs as "Veyrun.exe". It stands in for
// the real game in demos and end-to-end runs: it records how it was started in
// "Veyrun.launch.log" beside itself (one JSON line per start) and ends with the
// exit code it was told to use, so a tester can exercise the launcher's
// "game ended" and "game failed" paths.
//
// Behaviour comes from "Veyrun.ini" beside the program ("exit_code=N",
// "run_ms=N"; written by the content builder) and can be overridden on the
// command line with "--exit-code N" and "--run-ms N". "-single-instance", the
// argument the launcher passes, is accepted and recorded.
//
// Plain C++ without Qt on purpose: the game must not depend on the launcher's
// libraries, and a small self-contained binary keeps the packages small.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Behaviour
{
    int exitCode = 0;
    long runMs = 0;
};

fs::path programDirectory(const char *argv0)
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        return self.parent_path();
    return fs::absolute(fs::path(argv0), ec).parent_path();
}

std::string jsonEscaped(const std::string &text)
{
    std::string out;
    for (const unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return "\"" + out + "\"";
}

bool parseInt(const std::string &text, long *value)
{
    char *end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0')
        return false;
    *value = parsed;
    return true;
}

void applyIniLine(const std::string &line, Behaviour *behaviour)
{
    const auto eq = line.find('=');
    if (eq == std::string::npos)
        return;
    const std::string key = line.substr(0, eq);
    long value = 0;
    if (!parseInt(line.substr(eq + 1), &value))
        return;
    if (key == "exit_code")
        behaviour->exitCode = static_cast<int>(value);
    else if (key == "run_ms")
        behaviour->runMs = value;
}

Behaviour readIni(const fs::path &dir)
{
    Behaviour behaviour;
    std::ifstream in(dir / "Veyrun.ini");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        applyIniLine(line, &behaviour);
    }
    return behaviour;
}

void applyArguments(const std::vector<std::string> &args, Behaviour *behaviour)
{
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        long value = 0;
        if (args[i] == "--exit-code" && parseInt(args[i + 1], &value))
            behaviour->exitCode = static_cast<int>(value);
        else if (args[i] == "--run-ms" && parseInt(args[i + 1], &value))
            behaviour->runMs = value;
    }
}

void recordStart(const fs::path &dir, const std::vector<std::string> &args, const Behaviour &behaviour)
{
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    std::string line = "{\"time\":" + std::to_string(std::time(nullptr));
    line += ",\"pid\":" + std::to_string(getpid());
    line += ",\"cwd\":" + jsonEscaped(cwd.string());
    line += ",\"args\":[";
    for (size_t i = 0; i < args.size(); ++i)
        line += (i ? "," : "") + jsonEscaped(args[i]);
    line += "],\"exit_code\":" + std::to_string(behaviour.exitCode) + "}\n";
    std::ofstream out(dir / "Veyrun.launch.log", std::ios::app | std::ios::binary);
    out << line;
}

} // namespace

int main(int argc, char *argv[])
{
    const fs::path dir = programDirectory(argv[0]);
    const std::vector<std::string> args(argv + 1, argv + argc);
    Behaviour behaviour = readIni(dir);
    applyArguments(args, &behaviour);
    recordStart(dir, args, behaviour);
    if (behaviour.runMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(behaviour.runMs));
    return behaviour.exitCode;
}
