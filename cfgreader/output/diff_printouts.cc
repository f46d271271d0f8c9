// SPDX-License-Identifier: MIT
// The two printouts of the changes between two trees: one line a change, or
// one compact JSON document.
#include "output/diff_printouts.h"

#include "output/json_writer.h"
#include "output/printouts.h"

namespace cfgreader {

namespace {

// Prints a list of tree changes, either as one text line a change or as one compact JSON document.
// The text side builds each line whole, with op_sign giving the mark and append_quoted the values,
// and puts it into the sink; the JSON side spells the operation with op_name and writes through a
// JsonWriter, which gathers bytes in blocks. Both loops stop at the next change once the sink has
// failed.
const char *op_sign(Change::Op op)
{
    switch (op) {
    case Change::Op::add:
        return "+";
    case Change::Op::remove:
        return "-";
    // Change and relabel share the "~"; the word "label" after the path tells them apart.
    default:
        return "~";
    }
}

const char *op_name(Change::Op op)
{
    switch (op) {
    case Change::Op::add:
        return "add";
    case Change::Op::remove:
        return "remove";
    case Change::Op::change:
        return "change";
    default:
        return "relabel";
    }
}

void append_quoted(std::string &line, const std::optional<std::string> &v)
{
    // The missing value stands without quotes, so it differs from an empty text ("") and from a
    // text that reads "(none)".
    if (!v) {
        line += "(none)";
        return;
    }
    line += '"';
    line += escaped(*v);
    line += '"';
}

}  // namespace

void print_diff_text(Sink &out, const std::vector<Change> &changes)
{
    for (const Change &c : changes) {
        if (out.failed())
            return;
        std::string line = op_sign(c.op);
        line += ' ';
        line += escaped(c.path);
        // Tested before the key, so a relabel never prints one. A change with neither ends after
        // its path.
        if (c.op == Change::Op::relabel) {
            line += ": label ";
            append_quoted(line, c.old_value);
            line += " -> ";
            append_quoted(line, c.new_value);
        } else if (c.key) {
            line += ": ";
            line += escaped(*c.key);
            line += '=';
            if (c.op == Change::Op::change) {
                append_quoted(line, c.old_value);
                line += " -> ";
                append_quoted(line, c.new_value);
            } else {
                // Only one side is printed: the new value of an added property, the old value of a
                // removed one.
                append_quoted(line, c.op == Change::Op::add ? c.new_value : c.old_value);
            }
        }
        line += '\n';
        out.put(line);
    }
}

void print_diff_json(Sink &out, const std::string &from, const std::string &to,
                     const std::vector<Change> &changes)
{
    JsonWriter w(out, true);
    auto text_or_null = [&w](const std::optional<std::string> &v) {
        if (v)
            w.text(*v);
        else
            w.raw("null");
    };
    w.raw('{');
    w.key(1, "version", true);
    w.raw('1');
    w.key(1, "from", false);
    w.text(from);
    w.key(1, "to", false);
    w.text(to);
    w.key(1, "changes", false);
    // Still true after the loop when there were no changes, which makes end_array write "[]".
    bool first = true;
    for (const Change &c : changes) {
        if (w.failed())
            break;
        w.item(first, 2);
        w.raw('{');
        w.key(3, "op", true);
        w.text(op_name(c.op));
        w.key(3, "path", false);
        w.text(c.path);
        w.key(3, "key", false);
        text_or_null(c.key);
        w.key(3, "old", false);
        text_or_null(c.old_value);
        w.key(3, "new", false);
        text_or_null(c.new_value);
        // The key is left out, not null, when the change carries no node.
        if (c.node != nullptr) {
            w.key(3, "node", false);
            if (c.shown != nullptr)
                w.node(c.node, 3, c.path, *c.shown, c.part);
            else
                w.node(c.node, 3, c.path);
        }
        w.close(2);
        w.raw('}');
    }
    w.end_array(first, 1);
    w.close(0);
    w.raw("}\n");
    w.drain();
}

}  // namespace cfgreader
