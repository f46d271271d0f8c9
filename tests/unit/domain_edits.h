/* SPDX-License-Identifier: MIT */
// Small edits of a machine description, as a domain changes under a running
// reader: a board removed (or, read the other way, hot-plugged), its
// condition or type changed, an interconnect member or link gone, the
// path-to-instance file changed or gone.  Descriptions are edited as JSON
// documents; each edit returns the changed copy.
#ifndef MVTEST_DOMAIN_EDITS_H
#define MVTEST_DOMAIN_EDITS_H

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

namespace mvtest::edits {

using json = nlohmann::ordered_json;

// A shipped model ("210", "420", "425", "630"), with a {"file": PATH} it
// names made absolute, so that the copy can be written anywhere.
inline json model(const std::string &source_dir, const std::string &name)
{
    const std::string dir = source_dir + "/machines/";
    std::ifstream in(dir + "tavo-kell-" + name + ".json");
    json m = json::parse(in);
    if (m.contains("path_to_inst") && m["path_to_inst"].is_object())
        m["path_to_inst"]["file"] = dir + m["path_to_inst"]["file"].get<std::string>();
    return m;
}

// The board a firmware child of the root is grouped into, as the firmware
// walk groups it: by port id (four agents a board below 24, two above), an
// I/O bridge or frame buffer by its port pair; -1 for the rest.
inline int board_of(const json &node)
{
    const json props = node.value("props", json::object());
    const std::string name = node.value("name", "");
    if (props.contains("portid") && props["portid"].is_number_integer()) {
        int agent = props["portid"].get<int>() & 31;
        return agent < 24 ? agent / 4 : (agent - 24) / 2 + 6;
    }
    if ((name == "pci" || name == "QXAR,xfb") && props.contains("xpa-portid"))
        return props["xpa-portid"].get<int>() / 2;
    return -1;
}

// Whether an attachment point's logical id names board n ("SB3", "IB6::pci0").
inline bool names_board(const std::string &id, int n)
{
    static const std::regex board(R"((SB|IB)(\d+))");
    std::smatch m;
    return std::regex_search(id, m, board) && std::stoi(m[2]) == n;
}

inline json::iterator board_ap(json &m, int n)
{
    json &aps = m["attachment_points"];
    for (auto it = aps.begin(); it != aps.end(); ++it) {
        const std::string id = (*it)["logical_id"];
        if (names_board(id, n) && id.find("::") == std::string::npos)
            return it;
    }
    throw std::invalid_argument("no attachment point of board " + std::to_string(n));
}

// Board n gone: its firmware nodes, its attachment points, its memory
// controllers' registers, what the reconfiguration library says of it and
// the host's settings for it.
inline json without_board(json m, int n)
{
    json kept = json::array();
    for (const json &c : m["prom"]["children"])
        if (board_of(c) != n)
            kept.push_back(c);
    m["prom"]["children"] = kept;
    if (m.contains("attachment_points") && m["attachment_points"].is_array()) {
        json aps = json::array();
        for (const json &ap : m["attachment_points"])
            if (!names_board(ap["logical_id"], n))
                aps.push_back(ap);
        m["attachment_points"] = aps;
    }
    if (m.contains("devinfo")) {
        json &children = m["devinfo"]["root"]["children"];
        json di = json::array();
        for (const json &c : children)
            if (board_of({{"props", c.value("prom_props", json::object())}}) != n)
                di.push_back(c);
        children = di;
    }
    if (m.contains("dr")) {
        json &dr = m["dr"];
        auto keep = [](json &list, auto named) {
            json kept = json::array();
            for (const json &e : list)
                if (!named(e))
                    kept.push_back(e);
            list = kept;
        };
        if (dr.contains("drdaq") && dr["drdaq"].contains("ap_ids"))
            keep(dr["drdaq"]["ap_ids"], [n](const json &id) { return names_board(id, n); });
        if (dr.contains("records"))
            keep(dr["records"], [n](const json &r) { return r["board"] == n; });
        if (dr.contains("mem_unconfigure")) {
            json &texts = dr["mem_unconfigure"];
            for (auto it = texts.begin(); it != texts.end();) {
                if (names_board(it.key(), n))
                    it = texts.erase(it);
                else
                    ++it;
            }
        }
    }
    json &host = m["host"];
    if (host.contains("show_boards")) {
        json shown = json::array();
        for (const json &b : host["show_boards"])
            if (b != n)
                shown.push_back(b);
        host["show_boards"] = shown;
    }
    if (host.contains("board_props"))
        host["board_props"].erase(std::to_string(n));
    return m;
}

// Board n marked as hot-plugged by the host.
inline json hot_plugged(json m, int n)
{
    m["host"]["board_props"][std::to_string(n)]["hot-plugged"] = "yes";
    return m;
}

// The condition code of board n's own attachment point (1 OK, 2 FAILING,
// 3 FAILED).
inline json with_condition(json m, int n, int condition)
{
    (*board_ap(m, n))["condition"] = condition;
    return m;
}

// The type of board n's own attachment point ("CPCI_I/O_Board" for a PCI one).
inline json with_type(json m, int n, const std::string &type)
{
    (*board_ap(m, n))["type"] = type;
    return m;
}

// The remote member name gone from the interconnect: from its controller
// and with the statistics set of its route.
inline json without_member(json m, const std::string &name)
{
    for (json &c : m["klrsmconf"]["controllers"]) {
        json members = json::array();
        for (const json &mem : c["members"])
            if (mem["name"] != name)
                members.push_back(mem);
        c["members"] = members;
    }
    json sets = json::array();
    for (const json &k : m["kstats"])
        if (!(k["module"] == "klrsm_route" && k["name"] == name))
            sets.push_back(k);
    m["kstats"] = sets;
    return m;
}

// A member added to controller 0, first in its list, whose route runs over
// link 0 of the first chip, like the first route of the model.
inline json with_member(json m, const std::string &name, int node_id)
{
    json &members = m["klrsmconf"]["controllers"][0]["members"];
    members.insert(members.begin(), json{{"node_id", node_id}, {"name", name}});
    json &sets = m["kstats"];
    for (auto it = sets.begin(); it != sets.end(); ++it)
        if ((*it)["module"] == "klrsm_route") {
            json route = *it;
            route["name"] = name;
            route["data"]["route0_nodeid0"] = node_id;
            sets.insert(it, route);
            break;
        }
    return m;
}

// The link state of link l of the first chip's status set (2: not present).
inline json with_link_state(json m, int link, int state)
{
    for (json &k : m["kstats"])
        if (k["module"] == "klrsm" && k["name"] == "status") {
            k["data"]["LC_link_state_" + std::to_string(link)] = state;
            break;
        }
    return m;
}

// The path-to-instance file's text; a {"file"} is read.
inline std::string pti_text(const json &m)
{
    const json &p = m["path_to_inst"];
    if (p.is_string())
        return p;
    if (p.is_array()) {
        std::string t;
        for (const json &line : p)
            t += line.get<std::string>() + "\n";
        return t;
    }
    std::ifstream in(p["file"].get<std::string>(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every instance number of the path-to-instance file moved up by shift: the
// firmware is the same, the instances are not.
inline json with_instances_shifted(json m, int shift)
{
    static const std::regex record(R"(^("[^"]*"\s+)(\d+))");
    std::string out, line;
    std::istringstream in(pti_text(m));
    while (std::getline(in, line)) {
        std::smatch r;
        if (std::regex_search(line, r, record))
            line = r[1].str() + std::to_string(std::stoi(r[2]) + shift) + r.suffix().str();
        out += line + "\n";
    }
    m["path_to_inst"] = out;
    return m;
}

// No path-to-instance file at all: the plug-in's read gets nothing.
inline json without_pti(json m)
{
    m.erase("path_to_inst");
    return m;
}

// The number of board attachment points (boards and their components) that
// the attachment-point inventory counts.
inline int board_ap_count(const json &m)
{
    if (!m.contains("attachment_points") || !m["attachment_points"].is_array())
        return 0;
    int n = 0;
    for (const json &ap : m["attachment_points"]) {
        const std::string id = ap["logical_id"];
        n += id.find("SB") != std::string::npos || id.find("IB") != std::string::npos;
    }
    return n;
}

}  // namespace mvtest::edits

#endif
