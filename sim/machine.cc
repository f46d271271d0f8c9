// Machine description loader (being written).
#include "machine.h"

namespace mvsim {
Machine parse_machine(const std::string &, const std::string &, const std::string &)
{
    throw LoadError("loader not written yet");
}
Machine load_machine_file(const std::string &path) { return parse_machine("", path, "."); }
Machine default_machine() { return parse_machine(default_machine_text(), "(default)", "."); }

namespace {
std::optional<Machine> &slot()
{
    static std::optional<Machine> m;
    return m;
}
}  // namespace

void set_current(Machine m) { slot() = std::move(m); }
bool has_current() { return slot().has_value(); }
void clear_current() { slot().reset(); }
const Machine &current()
{
    if (!slot())
        slot() = default_machine();
    return *slot();
}
}  // namespace mvsim
