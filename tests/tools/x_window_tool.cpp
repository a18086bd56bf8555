// Looks at and closes windows of an X display for the board window tests:
//   x_window_tool find TITLE             the id of the mapped window of that title, or exit 1
//   x_window_tool pixels WINDOW X,Y...   each pixel's colour as 0xRRGGBB, channels of fewer than
//                                        8 bits shifted up (a 5-bit 0x1F reads 0xF8)
//   x_window_tool size WINDOW            its width and height
//   x_window_tool grab WINDOW FILE       its picture as a binary PPM file (8 bits a channel)
//   x_window_tool close WINDOW           asks the window's client to close it, as a window
//                                        manager's close button does; exit 1 for a window
//                                        that is not there
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Windows come and go while they are looked at: an error makes the answer "none", not an abort.
bool failed = false;
int noteError(Display*, XErrorEvent*)
{
    failed = true;
    return 0;
}

Window findByTitle(Display* d, Window w, const char* title)
{
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        const bool same = std::strcmp(name, title) == 0;
        XFree(name);
        XWindowAttributes a;
        if (same && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable)
            return w;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i)
            found = findByTitle(d, children[i], title);
        if (children)
            XFree(children);
    }
    return found;
}

// A channel of the pixel value under its mask, as 8 bits.
unsigned channel(unsigned long pixel, unsigned long mask)
{
    if (!mask)
        return 0;
    int shift = 0, bits = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    while ((mask >> (shift + bits)) & 1)
        ++bits;
    const unsigned v = static_cast<unsigned>((pixel & mask) >> shift);
    return bits >= 8 ? v >> (bits - 8) : v << (8 - bits);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: x_window_tool find TITLE | pixels WINDOW X,Y... | size WINDOW | grab WINDOW FILE | close WINDOW\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "x_window_tool: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(noteError);
    const std::string what = argv[1];
    int status = 0;
    if (what == "find") {
        const Window w = findByTitle(d, DefaultRootWindow(d), argv[2]);
        if (w)
            std::printf("%lu\n", static_cast<unsigned long>(w));
        status = w ? 0 : 1;
    } else if (what == "pixels") {
        const Window w = std::strtoul(argv[2], nullptr, 0);
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, w, &a) || failed)
            return 1;
        XImage* image = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (!image || failed)
            return 1;
        for (int i = 3; i < argc; ++i) {
            int x = -1, y = -1;
            if (std::sscanf(argv[i], "%d,%d", &x, &y) != 2 || x < 0 || y < 0 || x >= a.width || y >= a.height) {
                std::printf("none\n");
                status = 1;
                continue;
            }
            const unsigned long p = XGetPixel(image, x, y);
            std::printf("0x%02X%02X%02X\n", channel(p, a.visual->red_mask), channel(p, a.visual->green_mask),
                        channel(p, a.visual->blue_mask));
        }
        XDestroyImage(image);
    } else if (what == "grab") {
        const Window w = std::strtoul(argv[2], nullptr, 0);
        XWindowAttributes a;
        if (argc < 4 || !XGetWindowAttributes(d, w, &a) || failed)
            return 1;
        XImage* image = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (!image || failed)
            return 1;
        FILE* out = std::fopen(argv[3], "wb");
        if (!out) {
            XDestroyImage(image);
            return 1;
        }
        std::fprintf(out, "P6\n%d %d\n255\n", a.width, a.height);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                const unsigned char rgb[3] = {static_cast<unsigned char>(channel(p, a.visual->red_mask)),
                                              static_cast<unsigned char>(channel(p, a.visual->green_mask)),
                                              static_cast<unsigned char>(channel(p, a.visual->blue_mask))};
                std::fwrite(rgb, 1, 3, out);
            }
        status = std::fclose(out) == 0 ? 0 : 1;
        XDestroyImage(image);
    } else if (what == "size") {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, std::strtoul(argv[2], nullptr, 0), &a) || failed)
            return 1;
        std::printf("%d %d\n", a.width, a.height);
    } else if (what == "close") {
        const Window w = std::strtoul(argv[2], nullptr, 0);
        XEvent e = {};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        status = XSendEvent(d, w, False, NoEventMask, &e) ? 0 : 1;
        // The server refuses a window that is no longer there only in its answer: a close sent
        // to a window already gone reached nobody.
        XSync(d, False);
        if (failed)
            status = 1;
    } else {
        status = 2;
    }
    XCloseDisplay(d);
    return status;
}
