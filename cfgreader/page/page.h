/* SPDX-License-Identifier: MIT */
// One self-contained HTML page of a domain: the physical view as SVG, the
// domain's JSON document, the page's script and style, all inline, under a
// Content-Security-Policy that lets the page load nothing and run only its
// own script and style (allowed by their SHA-256).  The script builds the
// rest of the page from the data in the browser: the header, the tree, the
// search, the selected node's panel and, for two trees, the change list.
#ifndef CFGREADER_PAGE_PAGE_H
#define CFGREADER_PAGE_PAGE_H

#include <string>
#include <string_view>
#include <vector>

#include "output/printouts.h"
#include "output/sink.h"
#include "picture/table.h"
#include "tree/select.h"
#include "tree/tree_diff.h"
#include <cfgmorvantis/cfghost.h>

namespace cfgreader {

// The page's script and style as the build embeds them, and the base64 of
// the SHA-256 of each, which the policy names.
const std::string &page_script();
const std::string &page_script_sha256();
const std::string &page_style();
const std::string &page_style_sha256();

// A JSON text as it may stand inside a <script> element: '<', '>', '&',
// U+2028 and U+2029 written \u003c, \u003e, \u0026, \u2028, \u2029.  Those
// only ever stand inside a JSON string, where the escape means the same.
std::string script_safe_json(std::string_view json);

// What a page holds besides its script and style.
struct PageParts {
    std::string domain;   // the domain's JSON document
    std::string facts;    // what the page itself needs: a JSON object
    std::string changes;  // the changes' JSON document; empty: a page of one domain
    std::string picture;  // an SVG document
};

// The document, in one piece: the SVG without its XML declaration, each JSON
// text made safe for its <script> element.
void write_page(Sink &out, const PageParts &parts);

// The page of a finished pass, of what shown selects.
void print_page(Sink &out, const Result &r, const Shown &shown, const PictureTable &table);

// The page of the later of two trees with what changed marked: r is the
// later side's result, its tree diff.later.  The parts of the earlier tree
// that the changes remove are moved into the later tree, where they stood,
// so that the picture shows them: both trees change, and the changes' nodes
// stay valid as long as the later tree lives.
struct DiffPage {
    std::string from, to;  // the names of the two sides
    devtree_node *earlier = nullptr;
    devtree_node *later = nullptr;
    const Shown *later_shown = nullptr;    // what the later side shows (null: everything)
    const Selection *selection = nullptr;  // for the picture of the tree made of both
    const std::vector<Change> *changes = nullptr;
};
void print_diff_page(Sink &out, const Result &r, const DiffPage &diff, const PictureTable &table);

}  // namespace cfgreader

#endif
