// SPDX-License-Identifier: MIT
// Frame-buffer board details and the storage-array port.  The firmware does
// not describe a frame-buffer board's revision, buffering or chips; its
// driver answers them in a system-information record, which becomes five
// properties of the node.  The storage-array port is the controller path
// that a disk's device path hangs on.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include <mvplatform.h>
#include <sys/xfbio.h>

#include "morvantis.h"

namespace {

constexpr std::size_t component_size = 64;  // name, '@' and unit address of one node
constexpr std::size_t path_size = 256;

// Strapping bits of the board.
constexpr uint32_t strap_double_buffered = 1u << 0;
constexpr uint32_t strap_double_memory = 1u << 2;

// The JEDEC manufacturer codes whose chips are named.
constexpr uint32_t manf_mitsubishi = 28;
constexpr uint32_t manf_brooktree = 214;

// An open device, closed whichever way the request ends.
class Device {
  public:
    explicit Device(const char *file) : fd_(open(file, O_RDWR, 0666)) {}
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    ~Device()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Asks the driver of the frame-buffer instance for its system information.
bool read_sys_info(int instance, std::span<unsigned char, XFB_SYS_INFO_SIZE> record)
{
    char device[path_size];
    std::snprintf(device, sizeof device, "/dev/fbs/xfb%d", instance);
    std::unique_ptr<char, decltype(&std::free)> file(mv_platform_path(device), &std::free);
    if (file == nullptr)
        return false;
    Device dev(file.get());
    return dev.is_open() && ioctl(dev.fd(), XFB_SYS_INFO, record.data()) >= 0;
}

// The low part of the unit address: the number after the first comma of the
// "reg" text, 0 without one.  Read modulo 2^32, so that no text overflows.
uint32_t reg_low_part(devtree_node *node)
{
    const char *reg = mv::prop_text(node, "reg");
    const char *comma = reg != nullptr ? std::strchr(reg, ',') : nullptr;
    return comma != nullptr ? static_cast<uint32_t>(std::strtoul(comma + 1, nullptr, 10)) : 0;
}

}  // namespace

extern "C" {

devtree_node *read_xfb_driver_info_morvantis(devtree_node *node, int portid)
{
    if (node == nullptr)
        return node;
    assign_xfb_instance_morvantis(node, portid);
    const char *instance = mv::prop_text(node, "instance");
    if (instance == nullptr)
        return node;

    unsigned char record[XFB_SYS_INFO_SIZE] = {};
    // Read as atoi would, but a text out of range cannot overflow.
    if (!read_sys_info(static_cast<int>(std::strtol(instance, nullptr, 10)), record))
        return node;

    uint32_t strapping = 0, fbc = 0, dac = 0, ram = 0;
    mv::cell_at(record, 0, &strapping);
    mv::cell_at(record, 1, &fbc);
    mv::cell_at(record, 2, &dac);
    mv::cell_at(record, 3, &ram);

    char text[xfb_text_size];
    char id[xfb_text_size];
    std::snprintf(text, sizeof text, "%srev %d",
                  (strapping & strap_double_memory) != 0 ? "double memory " : "",
                  static_cast<int>((strapping >> 3) & 3));
    devtree_addprop(node, "revision", text);
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(fbc));
    devtree_addprop(node, "FBC_version", text);
    devtree_addprop(node, "DAC", fmt_manf_id(dac, id));
    devtree_addprop(node, "3DRAM", fmt_manf_id(ram, id));
    devtree_addprop(node, "buffer", (strapping & strap_double_buffered) != 0 ? "Double" : "Single");
    return node;
}

devtree_node *assign_xfb_instance_morvantis(devtree_node *node, int portid)
{
    if (node == nullptr)
        return node;
    char ua[component_size];
    doreg_normal(ua, sizeof ua, static_cast<uint32_t>(portid), reg_low_part(node));
    // A component that does not fit its buffer is not looked up: a cut text
    // could name another device.
    char component[component_size];
    const int n = std::snprintf(component, sizeof component, "%s@%s",
                                node->dt_name != nullptr ? node->dt_name : "", ua);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof component)
        return node;
    char path[path_size];
    std::snprintf(path, sizeof path, "/%s", component);

    auto *e = static_cast<pti_entry *>(h_lookup(pti_by_nbs, makekey_ni(path, 0)));
    if (e != nullptr && (e->pti_flags & PTI_CLAIMED) == 0) {
        devtree_addprop(node, "instance", itoa(e->pti_instance));
        e->pti_flags |= PTI_CLAIMED;
    }
    return node;
}

// The code's fields: version in bits 31..28, part number in 27..12,
// manufacturer in 11..1.
char *fmt_manf_id(uint32_t id, char *buf)
{
    if (buf == nullptr)
        return buf;
    const int version = static_cast<int>(id >> 28);
    const int part = static_cast<int>((id >> 12) & 0xFFFF);
    const uint32_t manf = (id >> 1) & 0x7FF;
    if (manf == manf_mitsubishi)
        std::snprintf(buf, xfb_text_size, "%s %x, version %d", "Mitsubishi",
                      static_cast<unsigned>(part), version);
    else if (manf == manf_brooktree)
        std::snprintf(buf, xfb_text_size, "%s %d, version %d", "Brooktree", part, version);
    else
        std::snprintf(buf, xfb_text_size, "JED code %d, Part num 0x%x, version %d",
                      static_cast<int>(manf), static_cast<unsigned>(part), version);
    return buf;
}

// The port path runs from the slash after "devices" to the slash before the
// disk's "sd@".  A path with no slash after "devices", or whose "sd@" does not
// lie after that slash (at the very start, or before "devices"), has no port
// path: it gives null and is not changed, so nothing is written before the
// port path's start.
char *get_velmor_port_morvantis(char *path)
{
    if (path == nullptr)
        return nullptr;
    char *devices = std::strstr(path, "devices");
    if (devices == nullptr)
        return nullptr;
    char *port = std::strchr(devices, '/');
    if (port == nullptr)
        return nullptr;
    char *disk = std::strstr(path, "sd@");
    if (disk == nullptr || disk <= port)
        return nullptr;
    disk[-1] = '\0';
    return port;
}

}  // extern "C"
