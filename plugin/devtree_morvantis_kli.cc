// SPDX-License-Identifier: MIT
// Interconnect link chips in the device tree: the chip node is named after
// its board, counts its optical link modules (parolis) and gets one child
// per module in use, read from a fresh rebuild of the interconnect cache.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kliklrsm.h"
#include "morvantis.h"

namespace {

constexpr const char not_present[] = "LINK NOT PRESENT";
constexpr int text_max = 255;

// Composes prefix LABEL suffix within text_max characters, cutting the label.
void compose(char (&out)[text_max + 1], const char *prefix, const char *label, const char *suffix)
{
    int room = text_max - static_cast<int>(std::strlen(prefix) + std::strlen(suffix));
    std::snprintf(out, sizeof out, "%s%.*s%s", prefix, room > 0 ? room : 0, label, suffix);
}

void add_int(devtree_node *n, const char *name, int v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%i", v);
    devtree_addprop(n, name, buf);
}

}  // namespace

extern "C" {

devtree_node *get_kli_info(devtree_node *node)
{
    if (node == nullptr || node->dt_parent == nullptr)
        return node;
    const char *label = mv::prop_text(node->dt_parent, "label_name");
    if (label == nullptr)
        return node;

    char text[text_max + 1];
    compose(text, "kli(", label, ")");
    char *name = cfstrndup(text, std::strlen(text));
    if (name == nullptr)
        return node;
    std::free(node->dt_name);
    node->dt_name = name;

    if (cache_kli_klrsm_data() < 0)
        return node;
    controller_entry *controllers = nullptr;
    kli_entry *klis = nullptr;
    link_entry *links = nullptr;
    route_entry *routes = nullptr;
    get_controller_data(&controllers);
    const int nk = get_kli_data(&klis);
    const int nl = get_link_data(&links);
    const int nr = get_route_data(&routes);
    if (nk < 0)
        return node;

    const char *portid = mv::prop_text(node, "portid");
    if (portid == nullptr)
        return node;
    const int p = mv::decimal(portid);

    const kli_entry *chip = nullptr;
    for (int k = 0; k < nk && chip == nullptr; ++k)
        if (klis[k].controller_id != -1 && klis[k].portid == p)
            chip = &klis[k];
    if (chip == nullptr)
        return node;
    const int c = chip->controller_id;
    add_int(node, "parolis", chip->parolis);
    if (nl < 0)
        return node;

    // Only links 0 and 2 carry a module, so the first route over each of them
    // is all a child can name.
    const char *member_on[3] = {};
    for (int r = 0; r < nr; ++r) {
        const route_entry &re = routes[r];
        if (re.controller_id == c && re.local_portid == p && (re.link_id == 0 || re.link_id == 2) &&
            member_on[re.link_id] == nullptr)
            member_on[re.link_id] = re.member_name;
    }

    int k = 0;
    for (int i = 0; i < nl; ++i) {
        const link_entry &l = links[i];
        // Link 1 of a chip never carries an optical module.
        if (l.local_portid != p || l.controller_id != c ||
            std::strcmp(l.status, not_present) == 0 || (l.local_link != 0 && l.local_link != 2))
            continue;
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "/PAR%i", k);
        compose(text, "", label, suffix);
        devtree_node *child = insert_devtree_node(node, 0, make_devname("paroli", text));
        if (child == nullptr)
            break;
        devtree_addprop(child, "fru", "yes");
        add_int(child, "paroliid", k);
        add_int(child, "localportid", l.local_link);
        devtree_addprop(child, "validity", l.validity);
        devtree_addprop(child, "status", l.status);
        add_int(child, "remoteportid", l.remote_link);
        if (member_on[l.local_link] != nullptr)
            devtree_addprop(child, "remotemembername", member_on[l.local_link]);
        ++k;
    }
    return node;
}

}  // extern "C"
