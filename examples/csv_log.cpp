// Logs readings of two ADC inputs to a CSV file, one row per sample; each row
// is on the storage as soon as addRow returns 0, and a row that is not (a
// full disk) is reported.
//
//   csv_log [file] [samples]     defaults: adc_log.csv, 3
#include "korvane.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* file = argc > 1 ? argv[1] : "adc_log.csv";
    int samples = argc > 2 ? std::atoi(argv[2]) : 3;

    korvane_csv log;
    if (log.open(file) < 0) {  // creates the file, or empties it
        std::fprintf(stderr, "csv_log: cannot write %s\n", file);
        return 1;
    }
    log.addRow(3, "sample", "input 0 (mV)", "input 1 (mV)");

    korvane_adc adc;
    for (int i = 0; i < samples; ++i) {
        // Fields are texts: numbers are turned into text first.
        std::string n = numberToString(i);
        std::string in0 = numberToString(adc.getVoltage(0));
        std::string in1 = numberToString(adc.getVoltage(1));
        if (log.addRow(3, n.c_str(), in0.c_str(), in1.c_str()) < 0) {
            std::fprintf(stderr, "csv_log: %s\n", log.getErrorCause());
            return 1;
        }
    }
    std::printf("%d samples written to %s\n", samples, file);
    return 0;
}
