// SPDX-License-Identifier: MIT
// Who takes which copy of a place, and the "+N more" marks.
#include "picture/seats.h"

#include <algorithm>

#include "picture/parts.h"

namespace cfgreader {

// The copy of the place a node takes: its parent's own copy when free, else
// the first free one; -1 when all are taken.
int Seats::copy_for(const devtree_node *n, const devtree_node *container, const Place &p,
                    std::vector<Occupant *> &copies)
{
    copies.resize(static_cast<std::size_t>(p.more_max) + 1, nullptr);
    int own = -1;
    if (p.more_max > 0) {
        auto &parents = columns_[{container, std::to_string(p.entry)}];
        auto it = std::find(parents.begin(), parents.end(), n->dt_parent);
        if (it == parents.end() && parents.size() < copies.size()) {
            parents.push_back(n->dt_parent);
            it = parents.end() - 1;
        }
        if (it != parents.end())
            own = static_cast<int>(it - parents.begin());
    }
    if (own >= 0 && copies[static_cast<std::size_t>(own)] == nullptr)
        return own;
    for (std::size_t i = 0; i < copies.size(); ++i)
        if (copies[i] == nullptr)
            return static_cast<int>(i);
    return -1;
}

int Seats::take(const devtree_node *n, const devtree_node *container, const std::string &key,
                const Place &p, int &more)
{
    std::vector<Occupant *> &copies = seats_[{container, key}];
    const int copy = copy_for(n, container, p, copies);
    if (copy < 0)
        more = ++copies.front()->more;
    return copy;
}

void Seats::sit(const devtree_node *container, const std::string &key, int copy, Group &g,
                const Area &box)
{
    occupants_.push_back({&g, box, 0});
    seats_.at({container, key})[static_cast<std::size_t>(copy)] = &occupants_.back();
}

bool Seats::taken(const devtree_node *container, const std::string &key) const
{
    auto it = seats_.find({container, key});
    return it != seats_.end() && !it->second.empty() && it->second.front() != nullptr;
}

void Seats::mark_more() const
{
    for (const Occupant &o : occupants_)
        if (o.more > 0)
            draw_more_mark(*o.group, o.box, o.more);
}

}  // namespace cfgreader
