/* SPDX-License-Identifier: MIT */
// Pieces of machine descriptions for the interconnect tests: chip status
// sets, route sets and the configuration library's controllers.
#ifndef KLI_MACHINES_H
#define KLI_MACHINES_H

#include <dlfcn.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform_root.h"

namespace klitest {

// A link state code; nullopt leaves the state statistic out.
using State = std::optional<int>;

// The status set of one chip with its three links in use; link N reaches
// remote link 10 + N.
inline std::string chip(int instance, int controller, int portid, std::vector<State> states)
{
    std::string d = R"("controller_id": )" + std::to_string(controller) + R"(, "portid": )" +
                    std::to_string(portid) + R"(, "error_limit": 64)";
    for (std::size_t n = 0; n < states.size(); ++n) {
        const std::string s = std::to_string(n);
        d += R"(, "valid_link_)" + s + R"(": 1, "remote_linknum_)" + s + R"(": )" +
             std::to_string(10 + n);
        if (states[n])
            d += R"(, "LC_link_state_)" + s + R"(": )" + std::to_string(*states[n]);
    }
    return R"({"module": "klrsm", "instance": )" + std::to_string(instance) +
           R"(, "name": "status", "class": "net", "data": {)" + d + "}}";
}

// The route set of one member: chips given as (port id, link ids).
inline std::string route(int controller, const std::string &member, int type,
                         std::vector<std::pair<int, std::vector<int>>> chips)
{
    std::string d = R"("config-version": 1, "route-type": )" + std::to_string(type) +
                    R"(, "num_klis": )" + std::to_string(chips.size()) +
                    R"(, "num_stripes": 1, "num_changes": 4)";
    for (std::size_t i = 0; i < chips.size(); ++i) {
        const std::string r = "route" + std::to_string(i);
        d += R"(, ")" + r + R"(_portid": )" + std::to_string(chips[i].first) + R"(, ")" + r +
             R"(_instance": 0, ")" + r + R"(_numhops": 1, ")" + r + R"(_numlinks": )" +
             std::to_string(chips[i].second.size());
        for (std::size_t j = 0; j < chips[i].second.size(); ++j) {
            const std::string ij = std::to_string(j);
            d += R"(, ")" + r + "_linkid" + ij + R"(": )" + std::to_string(chips[i].second[j]) +
                 R"(, ")" + r + "_nodeid" + ij + R"(": )" + std::to_string(20 + j) + R"(, ")" + r +
                 "_gnid" + ij + R"(": )" + std::to_string(30 + j);
        }
    }
    return R"({"module": "klrsm_route", "instance": )" + std::to_string(controller) +
           R"(, "name": ")" + member + R"(", "class": "net", "data": {)" + d + "}}";
}

// A controller of the configuration library with members "name" (node id i + 1).
inline std::string controller(int id, std::vector<std::string> members = {})
{
    std::string m;
    for (std::size_t i = 0; i < members.size(); ++i)
        m += std::string(i > 0 ? ", " : "") + R"({"node_id": )" + std::to_string(i + 1) +
             R"(, "name": ")" + members[i] + R"("})";
    return R"({"controller_id": )" + std::to_string(id) + R"(, "config_value": 0, "members": [)" +
           m + "]}";
}

// A description with an optional statistics section and configuration
// library section (empty text: the section is absent).
inline std::string machine(const std::string &kstats, const std::string &klrsmconf,
                           const std::string &prom = R"({"name": "root"})")
{
    std::string j = R"({"prom": )" + prom;
    if (!kstats.empty())
        j += R"(, "kstats": [)" + kstats + "]";
    if (!klrsmconf.empty())
        j += R"(, "klrsmconf": )" + klrsmconf;
    return j + "}";
}

constexpr const char library_path[] = "/usr/platform/tavo4u/lib/libklrsmconf.so.1";

// Whether the configuration library of the root is mapped into the process.
inline bool library_loaded(const mvsim::PlatformRoot &root)
{
    void *h = dlopen(root.resolve(library_path).c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (h == nullptr)
        return false;
    dlclose(h);
    return true;
}

}  // namespace klitest

#endif
