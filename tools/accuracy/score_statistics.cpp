/*
 * Turns genuine and impostor score lists into error rates by trying every distinct score as the
 * threshold, and summarises a list of values by its order statistics. Both functions take their
 * lists by value, so sorting them leaves the caller's data as it was.
 */
#include "score_statistics.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace accuracy {

ErrorRates error_rates(std::vector<double> genuine, std::vector<double> impostor) {
    ErrorRates rates;
    if (genuine.empty() || impostor.empty()) return rates;
    std::sort(genuine.begin(), genuine.end());
    std::sort(impostor.begin(), impostor.end());
    std::vector<double> thresholds = genuine;
    thresholds.insert(thresholds.end(), impostor.begin(), impostor.end());
    // An infinite threshold rejects every pair, so at least one point has fmr 0 and both fmr
    // targets always get a rate.
    thresholds.push_back(std::numeric_limits<double>::infinity());
    std::sort(thresholds.begin(), thresholds.end());
    thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());

    const double g = static_cast<double>(genuine.size()), i = static_cast<double>(impostor.size());
    rates.eer = 1.0;
    rates.fmr100 = rates.fmr1000 = 1.0;
    double bestGap = 2.0;
    for (const double t : thresholds) {
        // Rejected genuine pairs: scores below t; accepted impostor pairs: scores at or above t.
        const double fnmr =
            static_cast<double>(std::lower_bound(genuine.begin(), genuine.end(), t) - genuine.begin()) / g;
        const double fmr =
            static_cast<double>(impostor.end() - std::lower_bound(impostor.begin(), impostor.end(), t)) / i;
        if (fmr <= 0.01) rates.fmr100 = std::min(rates.fmr100, fnmr);
        if (fmr <= 0.001) rates.fmr1000 = std::min(rates.fmr1000, fnmr);
        const double gap = std::abs(fnmr - fmr);
        // The smallest gap wins, and ties keep the lower threshold. With genuine {0.6, 0.8} and
        // impostor {0.1, 0.6}: at 0.1, fnmr is 0 and fmr is 1; at 0.6, fnmr is 0 and fmr is 0.5, a
        // gap of 0.5; at 0.8, fnmr is 0.5 and fmr is 0, the same gap, so it is not taken. The eer
        // is therefore 0.25 at threshold 0.6, and fmr100 is 0.5.
        if (gap < bestGap) bestGap = gap, rates.eer = (fnmr + fmr) / 2, rates.eerThreshold = t;
    }
    return rates;
}

Summary summarise(std::vector<double> values) {
    Summary s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    s.mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    // Takes the upper middle value for even sizes rather than an average. The p95 index is
    // truncated, so 10 values give index 9.
    s.median = values[values.size() / 2];
    s.p95 = values[std::min(values.size() - 1, values.size() * 95 / 100)];
    s.min = values.front();
    s.max = values.back();
    return s;
}

}  // namespace accuracy
