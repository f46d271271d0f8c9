/* SPDX-License-Identifier: MIT */
// Who takes which copy of a place.  A place of a container has one copy for
// each of up to more_max + 1 parents of the nodes placed there (the cards of
// a second bus), each a step further on; a node whose parent's copy is taken
// takes the first free one, and one that finds every copy taken counts as
// one more at the first, whose part then carries a "+N more" mark.
#ifndef CFGREADER_PICTURE_SEATS_H
#define CFGREADER_PICTURE_SEATS_H

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "picture/drawing.h"
#include "picture/table.h"
#include <cfgmorvantis/cfghost.h>

namespace cfgreader {

class Seats {
  public:
    // The copy of place p (of key in container) that n takes, or -1 when
    // every copy is taken: then the part at the first copy counts n as one
    // more, and more is how many it counts now.
    int take(const devtree_node *n, const devtree_node *container, const std::string &key,
             const Place &p, int &more);
    // The part drawn at the copy that take gave.
    void sit(const devtree_node *container, const std::string &key, int copy, Group &g,
             const Area &box);
    // Whether a part sits at the first copy of key's place in container.
    bool taken(const devtree_node *container, const std::string &key) const;
    // "+N more" on every part at whose place N more nodes found it taken.
    void mark_more() const;

  private:
    // A part at one copy of a place, and how many more found it taken.
    struct Occupant {
        Group *group = nullptr;
        Area box;
        int more = 0;
    };
    struct Seat {
        const devtree_node *container;
        std::string key;
        bool operator==(const Seat &) const = default;
    };
    struct SeatHash {
        std::size_t operator()(const Seat &s) const
        {
            return std::hash<const void *>{}(s.container) * 31 + std::hash<std::string>{}(s.key);
        }
    };
    int copy_for(const devtree_node *n, const devtree_node *container, const Place &p,
                 std::vector<Occupant *> &copies);

    std::deque<Occupant> occupants_;  // in the order they were placed
    std::unordered_map<Seat, std::vector<Occupant *>, SeatHash> seats_;
    // The parents whose nodes hold the copies of one table entry's places.
    std::unordered_map<Seat, std::vector<const devtree_node *>, SeatHash> columns_;
};

}  // namespace cfgreader

#endif
