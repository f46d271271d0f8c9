// SPDX-License-Identifier: MIT
// The machine that is current in the process, which every stand-in layer
// answers from.
#include "machine.h"

#include <cstdlib>
#include <mutex>

namespace mvsim {

namespace {

struct Current {
    std::mutex mu;
    std::optional<Machine> machine;
    // A bad description stays bad for the process: later calls give the same
    // error rather than reading the file again.
    std::optional<std::string> error;
};

Current &state()
{
    static Current c;
    return c;
}

}  // namespace

void set_current(Machine m)
{
    Current &c = state();
    std::lock_guard<std::mutex> lock(c.mu);
    c.machine = std::move(m);
    c.error.reset();
}

bool has_current()
{
    Current &c = state();
    std::lock_guard<std::mutex> lock(c.mu);
    return c.machine.has_value();
}

void clear_current()
{
    Current &c = state();
    std::lock_guard<std::mutex> lock(c.mu);
    c.machine.reset();
    c.error.reset();
}

const Machine &current()
{
    Current &c = state();
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.machine)
        return *c.machine;
    if (c.error)
        throw LoadError(*c.error);
    try {
        const char *file = std::getenv("MORVANTIS_MACHINE");
        c.machine = load(file != nullptr ? Source::file(file) : Source::builtin());
    } catch (const LoadError &e) {
        c.error = e.what();
        throw;
    }
    return *c.machine;
}

const Machine *current_or_null() noexcept
{
    try {
        return &current();
    } catch (const std::exception &) {
        return nullptr;
    }
}

}  // namespace mvsim
