// Watches the X screen for the graph's first rows: reads the root window
// every few milliseconds and reports, as seconds since START (a CLOCK_REALTIME
// time in nanoseconds, taken just before the program was launched), the first
// moment at least MIN pixels carry the first lane's colour (the commit dots
// and lines of the trunk, light or dark theme). Exits 1 after TIMEOUT seconds.
//
//   first_rows_probe START [TIMEOUT] [MIN]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int near(int a, int b) { return a - b <= 6 && b - a <= 6; }

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: first_rows_probe START [TIMEOUT] [MIN]\n");
        return 2;
    }
    long long start = atoll(argv[1]);
    double timeout = argc > 2 ? atof(argv[2]) : 60;
    long min = argc > 3 ? atol(argv[3]) : 150;
    // The first lane: hsl(16 84% 42%) light, hsl(15 80% 62%) dark.
    const int lanes[2][3] = {{197, 65, 17}, {236, 119, 81}};
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "first_rows_probe: no display\n");
        return 2;
    }
    Window root = DefaultRootWindow(d);
    XWindowAttributes a;
    XGetWindowAttributes(d, root, &a);
    for (;;) {
        long long t = now_ns();
        XImage* img = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        long hits = 0;
        if (img) {
            for (int y = 0; y < a.height && hits < min; y += 1) {
                for (int x = 0; x < a.width; x += 1) {
                    unsigned long p = XGetPixel(img, x, y);
                    int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
                    for (int k = 0; k < 2; ++k)
                        if (near(r, lanes[k][0]) && near(g, lanes[k][1]) && near(b, lanes[k][2])) ++hits;
                }
            }
            XDestroyImage(img);
        }
        if (hits >= min) {
            // The frame was read at t or later: report the read's start.
            printf("%.3f\n", (t - start) / 1e9);
            return 0;
        }
        if ((now_ns() - start) / 1e9 > timeout) return 1;
        struct timespec nap = {0, 10 * 1000000L};
        nanosleep(&nap, NULL);
    }
}
