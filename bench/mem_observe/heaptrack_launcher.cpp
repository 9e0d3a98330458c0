// Runs zrfl_leaks_heaptrack_peer_bench (beside this program) under heaptrack with this program's
// arguments, heaptrack's data going to a temporary folder that is removed afterwards. Exits with
// the benchmark's status, or 1 when heaptrack cannot be run.
#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

void remove_folder(const std::string& folder)
{
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                ::unlink((folder + "/" + name).c_str());
        }
        ::closedir(listing);
    }
    ::rmdir(folder.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    char folder[] = "/tmp/zrfl-heaptrack-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return 1;
    const std::string heaptrack = "/usr/bin/heaptrack";
    const std::string output    = std::string(folder) + "/data";
    // The benchmark programs run their peers by their full path.
    const std::string self    = argv[0];
    const std::string program = self.substr(0, self.rfind('/') + 1) + "zrfl_leaks_heaptrack_peer_bench";
    std::vector<char*> arguments{const_cast<char*>(heaptrack.c_str()), const_cast<char*>("-o"),
                                 const_cast<char*>(output.c_str()), const_cast<char*>(program.c_str())};
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    std::fflush(stdout);
    pid_t child = 0;
    int status  = 0;
    bool ran    = ::posix_spawn(&child, heaptrack.c_str(), nullptr, nullptr, arguments.data(), environ) == 0;
    while (ran && ::waitpid(child, &status, 0) < 0)
        ran = errno == EINTR;
    remove_folder(folder);
    if (!ran) {
        std::fprintf(stderr, "cannot run %s\n", heaptrack.c_str());
        return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
