/* The least a program can do to read the LM75: open the bus, bind the slave,
 * write the register pointer, read two bytes, print degrees. The yardstick
 * for the start-up cost of `korvane temp` (bench/korvane_startup.sh). */
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(void) {
    unsigned char reg = 0, b[2];
    int fd = open("/dev/i2c-1", O_RDWR);
    if (fd < 0) return 1;
    if (ioctl(fd, I2C_SLAVE, 0x4f) < 0 || write(fd, &reg, 1) != 1 || read(fd, b, 2) != 2) {
        close(fd);
        return 1;
    }
    close(fd);
    short raw = (short)((b[0] << 8) | b[1]) >> 5;
    printf("%.3f\n", raw * 0.125);
    return 0;
}
