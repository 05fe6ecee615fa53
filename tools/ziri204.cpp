// ziri204: initialise the dogm display on SPI chip select 11 and write to it.
//
// The display takes RS and R/W inside each frame's start byte, so every byte
// travels in a frame of its own protocol: start byte, then each data byte as
// two transfer bytes holding four bits each, least significant bit first.
#include "korvane.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

korvane_spi spi;

int init_flag = 0;
int displayflag = 0;
char* string_display = nullptr;
int hflag = 0;

// Data byte i becomes out[2i] (bits 0-3) and out[2i+1] (bits 4-7), each half
// bit-reversed into the upper four bits.
int bit_conv(unsigned char* data, int length, unsigned char* out) {
    for (int i = 0; i < length; ++i) {
        unsigned char d = data[i];
        out[2 * i] = static_cast<unsigned char>(((d & 0x01) << 7) | ((d & 0x02) << 5) |
                                                ((d & 0x04) << 3) | ((d & 0x08) << 1));
        out[2 * i + 1] = static_cast<unsigned char>(((d & 0x10) << 3) | ((d & 0x20) << 1) |
                                                    ((d & 0x40) >> 1) | ((d & 0x80) >> 3));
    }
    return 0;
}

int dog_send(unsigned char* data, int length, int rw, int rs) {
    const size_t size = 1 + 2 * static_cast<size_t>(length);
    // A frame buffer that cannot be had is a send that failed.
    unsigned char* frame = new (std::nothrow) unsigned char[size];
    if (!frame) return -1;
    frame[0] = 0xF8;
    if (rw > 0) frame[0] |= 0x04;
    if (rs > 0) frame[0] |= 0x02;
    bit_conv(data, length, frame + 1);
    int rc = spi.send(frame, static_cast<int>(size));
    delete[] frame;
    return rc;
}

void pars_opts(int argc, char** argv) {
    int c;
    while ((c = getopt(argc, argv, "ihw:")) != -1) {
        switch (c) {
            case 'i': init_flag = 1; break;
            case 'w':
                string_display = optarg;
                displayflag = 1;
                break;
            case 'h': hflag = 1; break;
            default: break;  // getopt has said what was wrong
        }
    }
}

int main(int argc, char** argv) {
    spi.setSpeed(100000);
    spi.setLength(8);
    pars_opts(argc, argv);

    if (argc < 2 || hflag) {
        puts("This program was designed to easily interact with the dogm display.\n");
        puts("-h Show this Help\n-w <STRING> write string to display\n-i initialize the display\n");
        exit(1);
    }

    if (init_flag) {
        unsigned char function[] = {0x3A, 0x72};
        unsigned char rom[] = {0x04};
        unsigned char setup[] = {0x09, 0x06, 0x1E, 0x39, 0x1B, 0x6E, 0x57, 0x72, 0x38, 0x0C, 0x01};
        bool ok = dog_send(function, sizeof function, 0, 0) >= 0 && dog_send(rom, sizeof rom, 0, 1) >= 0 &&
                  dog_send(setup, sizeof setup, 0, 0) >= 0;
        fputs(ok ? "Init: Ok\n" : "Init: Error\n", stdout);
    }

    if (displayflag) {
        unsigned char clear[] = {0x01};
        bool ok = dog_send(clear, 1, 0, 0) >= 0 &&
                  dog_send(reinterpret_cast<unsigned char*>(string_display),
                           static_cast<int>(strlen(string_display)), 0, 1) >= 0;
        if (ok) printf("Write: %s \n", string_display);
        else fputs("Write: Error\n", stdout);
    }
    return 0;
}
