#pragma once
#include "history/Records.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace history {

// One chart bucket of a controller: the sum and the count of each temperature that had a
// value (outdoor, then the six flows) over the readings from its start on.
struct BucketSums {
  Time start;
  std::array<long long, 7> sums{};
  std::array<long long, 7> counts{};
};

// The buckets of one controller over an hour or a day in one block, so that a chart reads a
// few blocks instead of a row a bucket: per bucket its start as a delta from the last one's,
// then each sum and count as a delta from the last bucket's, all as variable-length integers.
std::string packBuckets(const std::vector<BucketSums>& buckets);

// The buckets of a block, in the order packed. A block that is damaged or cut short throws
// DatabaseError; nothing past its end is read.
std::vector<BucketSums> unpackBuckets(std::string_view block);

}  // namespace history
