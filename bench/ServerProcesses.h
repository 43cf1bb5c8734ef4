#pragma once
// What a local PostgreSQL server's processes cost, read from /proc: their memory (resident,
// proportional with shared pages split among their users, and private) and the CPU ticks
// they have used. The benchmark reads them as root or as the server's own user.
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

struct ProcessCost {
    uint64_t rssKiB = 0;
    uint64_t pssKiB = 0;
    uint64_t privateKiB = 0;   // pages no other process maps: what one more backend adds
    uint64_t pageTablesKiB = 0; // the kernel's page tables of the process, in none of the above
    uint64_t ticks = 0;        // user and system time, in clock ticks
};

// Nothing when the process is gone or /proc cannot be read.
inline std::optional<ProcessCost> processCost(pid_t pid)
{
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream rollup(base + "/smaps_rollup");
    std::ifstream stat(base + "/stat");
    std::ifstream status(base + "/status");
    if (!rollup || !stat || !status) return std::nullopt;
    ProcessCost cost;
    std::string key;
    uint64_t kib = 0;
    while (rollup >> key) {
        if (!(rollup >> kib)) {
            rollup.clear();
            rollup.ignore(4096, '\n');
            continue;
        }
        if (key == "Rss:") cost.rssKiB = kib;
        else if (key == "Pss:") cost.pssKiB = kib;
        else if (key == "Private_Clean:" || key == "Private_Dirty:") cost.privateKiB += kib;
        rollup.ignore(4096, '\n');
    }
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmPTE:", 0) == 0) cost.pageTablesKiB = std::stoull(line.substr(6));
    // The command name in parentheses may hold spaces: the fields are counted after its end.
    std::string line;
    std::getline(stat, line);
    const auto end = line.rfind(')');
    if (end == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(end + 2));
    std::vector<std::string> f;
    for (std::string v; fields >> v;) f.push_back(v);
    // After the name: state is field 3 of the whole line, utime 14 and stime 15.
    if (f.size() < 13) return std::nullopt;
    cost.ticks = std::stoull(f[11]) + std::stoull(f[12]);
    return cost;
}

// The sum over `pids` of their costs; `counted` says how many could be read.
inline ProcessCost sumOfCosts(const std::vector<pid_t>& pids, size_t& counted)
{
    ProcessCost sum;
    counted = 0;
    for (const pid_t pid : pids) {
        const auto c = processCost(pid);
        if (!c) continue;
        ++counted;
        sum.rssKiB += c->rssKiB;
        sum.pssKiB += c->pssKiB;
        sum.privateKiB += c->privateKiB;
        sum.pageTablesKiB += c->pageTablesKiB;
        sum.ticks += c->ticks;
    }
    return sum;
}

// Process ids from a space-separated list ("12 34 56").
inline std::vector<pid_t> pidsOf(const std::string& list)
{
    std::vector<pid_t> pids;
    std::istringstream in(list);
    for (long pid = 0; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

} // namespace bench
