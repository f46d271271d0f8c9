/* SPDX-License-Identifier: MIT */
// Runs a program as the benchmarks time it: every stream on /dev/null.
#ifndef MVBENCH_SPAWN_H
#define MVBENCH_SPAWN_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char **environ;

namespace mvbench {

// The argument vector of args for posix_spawn, null-terminated; it points
// into args.
inline std::vector<char *> argv_of(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// argv's exit status, or -1 when it could not be started or did not exit.
inline int run(const std::vector<std::string> &args)
{
    std::vector<char *> argv = argv_of(args);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace mvbench

#endif
