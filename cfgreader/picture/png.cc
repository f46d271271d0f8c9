// SPDX-License-Identifier: MIT
// A drawing rendered by cairo and written as a PNG file with zlib
// (png_write.cc).  Both are loaded when a picture is first rendered rather
// than linked, so that the other modes do not pay for loading them (and the
// libraries they pull in) at every start.
#include <dlfcn.h>
#include <sys/mman.h>

#include <cairo-ft.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "picture/png.h"
#include "picture/png_write.h"

namespace cfgreader {

namespace {

#define CFG_CAIRO_CALLS(X)                                                                         \
    X(cairo_image_surface_create_for_data)                                                         \
    X(cairo_format_stride_for_width)                                                               \
    X(cairo_image_surface_get_data)                                                                \
    X(cairo_image_surface_get_stride)                                                              \
    X(cairo_surface_status)                                                                        \
    X(cairo_surface_flush)                                                                         \
    X(cairo_surface_destroy)                                                                       \
    X(cairo_create)                                                                                \
    X(cairo_status)                                                                                \
    X(cairo_status_to_string)                                                                      \
    X(cairo_destroy)                                                                               \
    X(cairo_set_source_rgb)                                                                        \
    X(cairo_paint)                                                                                 \
    X(cairo_paint_with_alpha)                                                                      \
    X(cairo_push_group)                                                                            \
    X(cairo_pop_group_to_source)                                                                   \
    X(cairo_new_path)                                                                              \
    X(cairo_new_sub_path)                                                                          \
    X(cairo_move_to)                                                                               \
    X(cairo_line_to)                                                                               \
    X(cairo_arc)                                                                                   \
    X(cairo_close_path)                                                                            \
    X(cairo_rectangle)                                                                             \
    X(cairo_fill_preserve)                                                                         \
    X(cairo_stroke)                                                                                \
    X(cairo_set_line_width)                                                                        \
    X(cairo_set_dash)                                                                              \
    X(cairo_select_font_face)                                                                      \
    X(cairo_set_font_size)                                                                         \
    X(cairo_text_extents)                                                                          \
    X(cairo_show_text)                                                                             \
    X(cairo_set_font_face)                                                                         \
    X(cairo_font_options_create)                                                                   \
    X(cairo_font_options_destroy)                                                                  \
    X(cairo_font_options_set_hint_style)                                                           \
    X(cairo_font_options_set_hint_metrics)                                                         \
    X(cairo_set_font_options)                                                                      \
    X(cairo_ft_font_face_create_for_ft_face)

// The calls of both libraries, typed by their own headers.
struct Libraries {
#define CFG_POINTER(f) decltype(&::f) f = nullptr;
    CFG_CAIRO_CALLS(CFG_POINTER)
#undef CFG_POINTER
    Zlib zlib;
    std::string error;  // why they could not be loaded; empty when they were
    // The drawing's typeface, regular and bold, read straight from its files;
    // null where they are missing, and the face is then asked of fontconfig.
    cairo_font_face_t *faces[2] = {nullptr, nullptr};
};

// Where Debian's fonts-dejavu-core puts the typeface.  Reading the files
// spares the run fontconfig's start-up, which costs more than the rest of the
// rendering, and draws with exactly the metrics the layout used.
constexpr const char *face_files[2] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                       "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};

void load_faces(Libraries &l)
{
    void *ft = dlopen("libfreetype.so.6", RTLD_NOW | RTLD_LOCAL);
    if (ft == nullptr)
        return;
    auto init = reinterpret_cast<decltype(&FT_Init_FreeType)>(dlsym(ft, "FT_Init_FreeType"));
    auto open = reinterpret_cast<decltype(&FT_New_Face)>(dlsym(ft, "FT_New_Face"));
    FT_Library library = nullptr;
    if (init == nullptr || open == nullptr || init(&library) != 0)
        return;
    for (int i = 0; i < 2; ++i) {
        FT_Face face = nullptr;
        if (open(library, face_files[i], 0, &face) == 0)
            l.faces[i] = l.cairo_ft_font_face_create_for_ft_face(face, 0);
    }
}

template <typename Fn> bool bind(void *lib, const char *name, Fn &fn, std::string &error)
{
    fn = reinterpret_cast<Fn>(dlsym(lib, name));
    if (fn == nullptr)
        error = std::string("no ") + name + " in the library";
    return fn != nullptr;
}

Libraries load_libraries()
{
    Libraries l;
    // cairo links zlib itself: opening it again costs nothing.
    void *cairo = dlopen("libcairo.so.2", RTLD_NOW | RTLD_LOCAL);
    void *zlib = cairo != nullptr ? dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (cairo == nullptr || zlib == nullptr) {
        const char *e = dlerror();
        l.error = std::string("cannot load the PNG renderer: ") + (e ? e : "unknown reason");
        return l;
    }
    bool ok = true;
#define CFG_BIND(f) ok = ok && bind(cairo, #f, l.f, l.error);
    CFG_CAIRO_CALLS(CFG_BIND)
#undef CFG_BIND
    // zlib's names as its header gives them, after any renaming.
#define CFG_NAME(f) #f
#define CFG_BIND_ZLIB(f) ok = ok && bind(zlib, CFG_NAME(f), l.zlib.f, l.error);
    CFG_ZLIB_CALLS(CFG_BIND_ZLIB)
#undef CFG_BIND_ZLIB
#undef CFG_NAME
    if (!ok)
        l.error = "cannot load the PNG renderer: " + l.error;
    else
        load_faces(l);
    return l;
}

// The libraries are loaded once, on a thread of their own, and kept for the
// rest of the process.  The loader is never freed, so that a run that the
// plug-in ends (do_exit) while it loads leaves it nothing to destroy.
struct Loader {
    std::thread thread;
    Libraries libs;
};
Loader *loader = nullptr;

void start_loader()
{
    if (loader != nullptr)
        return;
    loader = new Loader;
    try {
        loader->thread = signal_free_thread([l = loader] { l->libs = load_libraries(); });
    } catch (const std::system_error &) {
        loader->libs = load_libraries();
    }
}

const Libraries &libraries()
{
    start_loader();
    if (loader->thread.joinable())
        loader->thread.join();
    return loader->libs;
}

// Pictures past these sizes are refused rather than given to cairo, whose
// surfaces end at 32767 pixels a side.
constexpr int max_side = 32767;
constexpr long max_pixels = 64L << 20;

class Painter {
  public:
    Painter(const Libraries &l, cairo_t *cr) : l_(l), cr_(cr) {}

    void group(const Group &g)
    {
        const bool faded = g.opacity < 100;
        if (faded)
            l_.cairo_push_group(cr_);
        for (const Prim &p : g.prims)
            prim(p);
        for (const auto &c : g.children)
            group(*c);
        for (const Prim &p : g.over)
            prim(p);
        if (faded) {
            l_.cairo_pop_group_to_source(cr_);
            l_.cairo_paint_with_alpha(cr_, std::max(0, g.opacity) / 100.0);
        }
    }

  private:
    void colour(const std::string &c)
    {
        // Colours of a drawing are "#rrggbb"; anything else paints black.
        unsigned v = 0;
        if (c.size() == 7 && c[0] == '#')
            v = static_cast<unsigned>(std::strtoul(c.c_str() + 1, nullptr, 16));
        l_.cairo_set_source_rgb(cr_, (v >> 16 & 255) / 255.0, (v >> 8 & 255) / 255.0,
                                (v & 255) / 255.0);
    }

    // Fills and outlines the current path as the SVG text paints it.
    void paint(const Prim &p)
    {
        if (!p.fill.empty()) {
            colour(p.fill);
            l_.cairo_fill_preserve(cr_);
        }
        if (!p.stroke.empty()) {
            colour(p.stroke);
            l_.cairo_set_line_width(cr_, p.stroke_width);
            const double dash = p.dash;
            l_.cairo_set_dash(cr_, &dash, p.dash > 0 ? 1 : 0, 0);
            l_.cairo_stroke(cr_);
        }
        l_.cairo_new_path(cr_);
    }

    void rounded(const Prim &p)
    {
        const double r = std::min({p.rx, p.w / 2, p.h / 2});
        const double x = p.x, y = p.y, w = p.w, h = p.h;
        constexpr double quarter = M_PI / 2;
        l_.cairo_new_sub_path(cr_);
        l_.cairo_arc(cr_, x + w - r, y + r, r, -quarter, 0);
        l_.cairo_arc(cr_, x + w - r, y + h - r, r, 0, quarter);
        l_.cairo_arc(cr_, x + r, y + h - r, r, quarter, 2 * quarter);
        l_.cairo_arc(cr_, x + r, y + r, r, 2 * quarter, 3 * quarter);
        l_.cairo_close_path(cr_);
    }

    void prim(const Prim &p)
    {
        switch (p.kind) {
        case Prim::Kind::rect:
            if (p.rx > 0)
                rounded(p);
            else
                l_.cairo_rectangle(cr_, p.x, p.y, p.w, p.h);
            paint(p);
            break;
        case Prim::Kind::circle:
            l_.cairo_new_sub_path(cr_);
            l_.cairo_arc(cr_, p.x, p.y, p.w, 0, 2 * M_PI);
            paint(p);
            break;
        case Prim::Kind::line:
            l_.cairo_move_to(cr_, p.x, p.y);
            l_.cairo_line_to(cr_, p.w, p.h);
            paint(p);
            break;
        case Prim::Kind::text: {
            if (cairo_font_face_t *face = l_.faces[p.bold ? 1 : 0])
                l_.cairo_set_font_face(cr_, face);
            else
                l_.cairo_select_font_face(cr_, drawing_font, CAIRO_FONT_SLANT_NORMAL,
                                          p.bold ? CAIRO_FONT_WEIGHT_BOLD
                                                 : CAIRO_FONT_WEIGHT_NORMAL);
            l_.cairo_set_font_size(cr_, p.size);
            double x = p.x;
            if (p.anchor != Anchor::start) {
                cairo_text_extents_t e;
                l_.cairo_text_extents(cr_, p.text.c_str(), &e);
                x -= p.anchor == Anchor::middle ? e.x_advance / 2 : e.x_advance;
            }
            colour(p.fill);
            l_.cairo_move_to(cr_, x, p.y);
            l_.cairo_show_text(cr_, p.text.c_str());
            l_.cairo_new_path(cr_);
            break;
        }
        }
    }

    const Libraries &l_;
    cairo_t *cr_;
};

// The pixels of a picture in memory of their own, asked for in huge pages
// where the system gives them: a picture of a few megabytes then costs a few
// page faults rather than a thousand.
class PixelBuffer {
  public:
    explicit PixelBuffer(std::size_t size) : size_(round_up(size))
    {
        void *p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        data_ = static_cast<unsigned char *>(p);
        madvise(p, size_, MADV_HUGEPAGE);
    }
    ~PixelBuffer()
    {
        if (data_ != nullptr)
            munmap(data_, size_);
    }
    PixelBuffer(const PixelBuffer &) = delete;
    PixelBuffer &operator=(const PixelBuffer &) = delete;
    unsigned char *data() const { return data_; }

  private:
    static std::size_t round_up(std::size_t n)
    {
        constexpr std::size_t huge = 2u << 20;
        return (n + huge - 1) / huge * huge;
    }
    std::size_t size_;
    unsigned char *data_ = nullptr;
};

}  // namespace

void start_loading_png_renderer()
{
    start_loader();
}

bool png_renderer_available(std::string &err)
{
    err = libraries().error;
    return err.empty();
}

bool write_png(std::FILE *out, const Drawing &d, std::string &err)
{
    const Libraries &l = libraries();
    if (!l.error.empty()) {
        err = l.error;
        return false;
    }
    if (d.width <= 0 || d.height <= 0 || d.width > max_side || d.height > max_side ||
        long(d.width) * d.height > max_pixels) {
        err = "cannot render a picture of " + std::to_string(d.width) + " x " +
              std::to_string(d.height) + " pixels";
        return false;
    }
    const int stride = l.cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, d.width);
    PixelBuffer pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(d.height));
    if (pixels.data() == nullptr) {
        err = "cannot render the picture: out of memory";
        return false;
    }
    cairo_surface_t *surface = l.cairo_image_surface_create_for_data(
        pixels.data(), CAIRO_FORMAT_RGB24, d.width, d.height, stride);
    cairo_t *cr = l.cairo_create(surface);
    // Glyphs are drawn as designed, unhinted: the layout used their own
    // widths, and hinting each size costs more than drawing it.
    cairo_font_options_t *options = l.cairo_font_options_create();
    l.cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    l.cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    l.cairo_set_font_options(cr, options);
    l.cairo_font_options_destroy(options);
    l.cairo_set_source_rgb(cr, 1, 1, 1);
    l.cairo_paint(cr);
    Painter(l, cr).group(d.root);
    l.cairo_surface_flush(surface);
    cairo_status_t status = l.cairo_status(cr);
    if (status == CAIRO_STATUS_SUCCESS)
        status = l.cairo_surface_status(surface);
    l.cairo_destroy(cr);
    l.cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        err = std::string("cannot render the picture: ") + l.cairo_status_to_string(status);
        return false;
    }
    return write_png_file(l.zlib, out, pixels.data(), d.width, d.height,
                          static_cast<std::size_t>(stride), png_threads(), err);
}

}  // namespace cfgreader
