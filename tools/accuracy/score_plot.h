// The genuine and impostor score distributions as a PNG picture: impostor histogram in the upper
// panel, genuine histogram in the lower one, scores 0 (left) to 1 (right) in 50 bins, bar heights the
// square root of the counts (so that thin tails show), each panel scaled to its own highest bin; the
// dashed line marks the equal-error threshold.
#pragma once

#include <string>
#include <vector>

namespace accuracy {

bool write_score_plot(const std::string& path, const std::vector<double>& genuine,
                      const std::vector<double>& impostor, double threshold, std::string& error);

}  // namespace accuracy
