// SPDX-License-Identifier: MIT
// The one way in to the loader: a source read, parsed by the fast parser and,
// where it gives up, by the checked one, which words the fault; every error
// leaves with the source's name.
#include <utility>

#include "files.h"
#include "machine.h"
#include "parsers.h"

namespace mvsim {

namespace {

constexpr const char *builtin_name = "(default)";

std::string place(int line, int column)
{
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
}

[[noreturn]] void cannot_read(const std::string &why)
{
    throw LoadError("cannot read: " + why);
}

// A text that stays the caller's: the fast parser takes a copy with its
// spare room, the checked one the text itself.
Machine parse_text(const std::string &text, const std::string &name, const std::string &base_dir)
{
    std::string copy;
    copy.reserve(text.size() + files::read_slack);
    copy = text;
    if (std::optional<Machine> m = parse_machine_fast(std::move(copy), name, base_dir))
        return std::move(*m);
    return parse_machine_checked(text, name, base_dir);
}

// A description file, its text taken over: the fast parser spoils the text
// it refuses, so the checked one reads the file again.
Machine parse_file(std::string text, const std::string &path)
{
    const std::string dir = files::folder_of(path);
    std::optional<Machine> m = parse_machine_fast(std::move(text), path, dir);
    if (!m) {
        std::string again, err;
        if (!files::read(path, again, err))
            cannot_read(err);
        m = parse_machine_checked(again, path, dir);
    }
    // The description comes first among the files it was read from.
    m->input_files.insert(m->input_files.begin(), path);
    return std::move(*m);
}

}  // namespace

LoadError::LoadError(const std::string &what) : std::runtime_error(what), problem(what) {}

LoadError::LoadError(int line_, int column_, const std::string &what)
    : std::runtime_error(place(line_, column_) + what), line(line_), column(column_), problem(what)
{
}

std::string LoadError::message() const
{
    return file + ": " + what();
}

Source::Source(Kind kind, std::string name, std::string base_dir)
    : kind_(kind), name_(std::move(name)), base_dir_(std::move(base_dir))
{
}

Source Source::file(std::string path)
{
    std::string base_dir = files::folder_of(path);
    return Source(Kind::file, std::move(path), std::move(base_dir));
}

Source Source::file(std::string path, std::string text)
{
    Source s = file(std::move(path));
    s.text_ = std::move(text);
    return s;
}

Source Source::standard_input(std::string name)
{
    return Source(Kind::standard_input, std::move(name), ".");
}

Source Source::text(std::string text, std::string name, std::string base_dir)
{
    Source s(Kind::text, std::move(name), std::move(base_dir));
    s.text_ = std::move(text);
    return s;
}

// The built-in description has no folder of its own; a file it named would
// be looked up from the working directory.
Source Source::builtin()
{
    return Source(Kind::builtin, builtin_name, ".");
}

Machine load(Source source)
{
    try {
        switch (source.kind_) {
        case Source::Kind::file:
            if (!source.text_)
                source.text_ = read_input_file(source.name_);
            return parse_file(std::move(*source.text_), source.name_);
        case Source::Kind::standard_input:
            return parse_text(read_standard_input(), source.name_, source.base_dir_);
        case Source::Kind::text:
            return parse_text(*source.text_, source.name_, source.base_dir_);
        case Source::Kind::builtin:
            break;
        }
        return parse_text(default_machine_text(), source.name_, source.base_dir_);
    } catch (LoadError &e) {
        e.file = source.name_;
        throw;
    }
}

Machine parse_machine(const std::string &json_text, const std::string &source,
                      const std::string &base_dir)
{
    return load(Source::text(json_text, source, base_dir));
}

Machine load_machine_file(const std::string &path)
{
    return load(Source::file(path));
}

Machine default_machine()
{
    return load(Source::builtin());
}

std::string read_input_file(const std::string &path)
{
    std::string text, err;
    if (!files::read(path, text, err))
        cannot_read(err);
    return text;
}

std::string read_standard_input()
{
    std::string text, err;
    if (!files::read_standard_input(text, err))
        cannot_read(err);
    return text;
}

}  // namespace mvsim
