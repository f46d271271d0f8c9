// The physical view of a finished device tree as an SVG picture: the chassis
// with its view panels, and every node that has a picture or a location key
// placed inside the picture of its container.
#ifndef CFGREADER_SVG_H
#define CFGREADER_SVG_H

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cfghost.h"
#include "select.h"

namespace cfgreader {

// How one picture name is drawn.
struct Shape {
    std::string kind;  // panel, board, chip, dimm, led, switch, drive, card, module, generic
    std::string fill;
    int w = 0;
    int h = 0;
    bool hidden = false;    // drawn dashed and translucent
    bool mirrored = false;  // the picture and what lies in it drawn left to right reversed
    std::string layout;     // places inside the picture, for nodes drawn in it
};

// Where a location key lies inside a container's picture.
struct Place {
    std::string view;  // chassis places only: the panel
    int x = 0;
    int y = 0;
    int w = 0;  // size drawn for a node without a picture; 0: the generic size
    int h = 0;
    std::string layout;  // the places inside such a node
};

using Places = std::unordered_map<std::string, Place>;

struct View {
    std::string name;
    int w = 0;
    int h = 0;
};

struct Model {
    std::vector<View> views;
    Places places;
};

struct PictureTable {
    Shape generic;
    std::map<std::string, Shape, std::less<>> pictures;
    std::map<std::string, Places, std::less<>> layouts;
    std::map<std::string, Model, std::less<>> models;
};

struct TableError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads a picture table (JSON text); throws TableError naming the key at fault.
PictureTable load_pictures(std::string_view text);
// The table built into the program.
const PictureTable &default_pictures();
const std::string &default_pictures_text();

// The id of a node's element: its path with every byte outside [A-Za-z0-9.-]
// written as _XX, so that distinct paths give distinct ids.
std::string svg_id(std::string_view path);

// Draws what shown selects (by default everything): the chassis with only
// the selected boards and parts in it.
void print_svg(std::FILE *out, const char *platform, const devtree_node *root,
               const PictureTable &table, const Shown &shown = Shown());

}  // namespace cfgreader

#endif
