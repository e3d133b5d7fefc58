// turns: whole processes timed side by side, without a shell between.
//   turns [-r RUNS] [-w WARM] [-c CPUS] -- COMMAND ARGS... [-- COMMAND ARGS...]...
// The commands take turns, WARM rounds unmeasured (3) and then RUNS measured
// (15), so a change in the machine's load hits all of them alike. Each runs
// with standard output on /dev/null; an argument "<FILE" is its standard
// input instead. -c pins every command to the same CPUS (a list such as
// "3" or "2,3"), set in the child before exec, so no pinning tool is timed.
// Prints one line per command: median wall ms, its first and third quartile,
// the minimum, and the median CPU ms (user + system), tab-separated.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Command {
    std::vector<char*> argv;
    const char* input = nullptr;
    std::vector<double> wall, cpu;
};

bool parse_cpus(const char* list, cpu_set_t& set) {
    CPU_ZERO(&set);
    for (const char* p = list; *p != '\0';) {
        char* end = nullptr;
        long cpu = std::strtol(p, &end, 10);
        if (end == p || cpu < 0 || cpu >= CPU_SETSIZE) return false;
        CPU_SET(static_cast<int>(cpu), &set);
        p = *end == ',' ? end + 1 : end;
        if (*end != ',' && *end != '\0') return false;
    }
    return true;
}

double ms(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }

bool run(Command& command, const cpu_set_t* cpus, bool keep) {
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        if (cpus != nullptr && sched_setaffinity(0, sizeof *cpus, cpus) != 0) _exit(126);
        int out = open("/dev/null", O_WRONLY);
        if (out < 0 || dup2(out, 1) < 0) _exit(126);
        if (command.input != nullptr) {
            int in = open(command.input, O_RDONLY);
            if (in < 0 || dup2(in, 0) < 0) _exit(126);
        }
        execvp(command.argv[0], command.argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return false;
    auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) >= 126) {
        std::fprintf(stderr, "turns: %s did not run\n", command.argv[0]);
        return false;
    }
    if (keep) {
        command.wall.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        command.cpu.push_back(ms(usage.ru_utime) + ms(usage.ru_stime));
    }
    return true;
}

// The value at fraction q of the sorted values, between neighbours.
double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    double at = q * static_cast<double>(values.size() - 1);
    auto low = static_cast<std::size_t>(at);
    std::size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 15;
    int warm = 3;
    cpu_set_t cpus;
    bool pinned = false;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (i + 1 >= argc) break;
        if (std::strcmp(argv[i], "-r") == 0) {
            runs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "-w") == 0) {
            warm = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "-c") == 0) {
            if (!parse_cpus(argv[++i], cpus)) break;
            pinned = true;
        } else {
            break;
        }
    }
    std::vector<Command> commands;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            commands.emplace_back();
        } else if (!commands.empty() && argv[i][0] == '<') {
            commands.back().input = argv[i] + 1;
        } else if (!commands.empty()) {
            commands.back().argv.push_back(argv[i]);
        }
    }
    if (commands.empty() || runs < 1) {
        std::fprintf(stderr, "usage: turns [-r RUNS] [-w WARM] [-c CPUS] -- COMMAND ARGS... [-- ...]\n");
        return 2;
    }
    for (Command& command : commands) {
        if (command.argv.empty()) return 2;
        command.argv.push_back(nullptr);
    }
    for (int round = -warm; round < runs; ++round)
        for (Command& command : commands)
            if (!run(command, pinned ? &cpus : nullptr, round >= 0)) return 1;
    for (const Command& command : commands)
        std::printf("%.2f\t%.2f\t%.2f\t%.2f\t%.2f\n", quantile(command.wall, 0.5),
                    quantile(command.wall, 0.25), quantile(command.wall, 0.75),
                    quantile(command.wall, 0), quantile(command.cpu, 0.5));
    return 0;
}
