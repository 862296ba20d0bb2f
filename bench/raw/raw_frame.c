/* raw_frame.c - the floor of a frame: the same scene's window rectangles filled into a 240 x 320 buffer, and shown in an SDL window, with nothing of platform/. */
/*
 * raw_frame RECTS [window]
 *
 * RECTS holds one window a line, "CLASS ID "TEXT" LEFT TOP RIGHT BOTTOM" in screen pixels (as the
 * framebuffer lists them). Prints the median of 7 samples of one frame's fill in microseconds;
 * with "window" (an X display needed), the median of a fill and its present in a 480 x 640
 * window, as the window display shows a frame.
 */
#include <SDL2/SDL.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define WIDTH 240
#define HEIGHT 320
#define MOST_RECTS 256
#define SAMPLES 7

static int rects[MOST_RECTS][4];
static int count;
static uint32_t frame[WIDTH * HEIGHT];

static double now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

static void fill(void) {
    for (int i = 0; i < count; ++i) {
        int l = clamp(rects[i][0], 0, WIDTH), t = clamp(rects[i][1], 0, HEIGHT);
        int r = clamp(rects[i][2], 0, WIDTH), b = clamp(rects[i][3], 0, HEIGHT);
        uint32_t colour = 0x101010u * (uint32_t)(i % 15 + 1);
        for (int y = t; y < b; ++y) {
            for (int x = l; x < r; ++x) {
                frame[y * WIDTH + x] = colour;
            }
        }
    }
}

static int by_value(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static double median(double* samples) {
    qsort(samples, SAMPLES, sizeof *samples, by_value);
    return samples[SAMPLES / 2];
}

static int read_rects(const char* path) {
    FILE* in = fopen(path, "r");
    if (!in) {
        return 0;
    }
    char line[1024];
    while (count < MOST_RECTS && fgets(line, sizeof line, in)) {
        /* The four numbers end the line, after the quoted text. */
        char* end = line + strlen(line);
        int numbers = 0;
        char* at = end;
        while (at > line && numbers < 4) {
            --at;
            if (*at == ' ') {
                ++numbers;
            }
        }
        if (numbers == 4 && sscanf(at, "%d %d %d %d", &rects[count][0], &rects[count][1], &rects[count][2],
                                   &rects[count][3]) == 4) {
            ++count;
        }
    }
    fclose(in);
    return count > 0;
}

int main(int argc, char** argv) {
    if (argc < 2 || !read_rects(argv[1])) {
        fprintf(stderr, "usage: raw_frame RECTS [window]\n");
        return 2;
    }
    double samples[SAMPLES];
    if (argc < 3) {
        enum { FRAMES = 2000 };
        for (int s = 0; s < SAMPLES; ++s) {
            double start = now_us();
            for (int f = 0; f < FRAMES; ++f) {
                fill();
                __asm__ volatile("" : : "r"(frame) : "memory");
            }
            samples[s] = (now_us() - start) / FRAMES;
        }
        printf("%.2f\n", median(samples));
        return 0;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "raw_frame: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("raw frame", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          WIDTH * 2, HEIGHT * 2, 0);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : NULL;
    SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888,
                                                        SDL_TEXTUREACCESS_STREAMING, WIDTH, HEIGHT)
                                    : NULL;
    if (!texture) {
        fprintf(stderr, "raw_frame: %s\n", SDL_GetError());
        return 1;
    }
    SDL_RenderSetLogicalSize(renderer, WIDTH, HEIGHT);
    enum { FRAMES = 50 };
    for (int s = 0; s < SAMPLES; ++s) {
        double total = 0;
        for (int f = 0; f < FRAMES; ++f) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
            }
            double start = now_us();
            fill();
            SDL_UpdateTexture(texture, NULL, frame, WIDTH * 4);
            SDL_RenderClear(renderer);
            SDL_RenderCopy(renderer, texture, NULL, NULL);
            SDL_RenderPresent(renderer);
            total += now_us() - start;
        }
        samples[s] = total / FRAMES;
    }
    printf("%.2f\n", median(samples));
    SDL_Quit();
    return 0;
}
