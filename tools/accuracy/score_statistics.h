// Error rates of a verification experiment from its genuine and impostor score lists (higher score =
// more similar; a pair is accepted when its score is at or above the threshold).
#pragma once

#include <vector>

namespace accuracy {

struct ErrorRates {
    double eer = 0;      // equal error rate, 0..1
    double fmr100 = 0;   // lowest false non-match rate with a false match rate of at most 1 %
    double fmr1000 = 0;  // ... at most 0.1 %
    double eerThreshold = 0;
};

// Rates over every distinct threshold. Empty lists give all zeros.
ErrorRates error_rates(std::vector<double> genuine, std::vector<double> impostor);

struct Summary {
    double min = 0, mean = 0, median = 0, p95 = 0, max = 0;
};
Summary summarise(std::vector<double> values);

}  // namespace accuracy
