/*
 * Writes chart buckets as a version byte, a count and then differences from the bucket before, and
 * reads them back. Both functions start from a zeroed bucket and go through the fields in the same
 * order, so a change to one needs the same change in the other and a new version.
 */
#include "history/PackedBuckets.h"

#include "history/Varint.h"

namespace history {
namespace {

constexpr char kVersion = 1;

}  // namespace

std::string packBuckets(const std::vector<BucketSums>& buckets) {
  std::string out;
  out.reserve(8 + buckets.size() * 16);
  out.push_back(kVersion);
  varint::put(out, buckets.size());
  BucketSums last;
  for (const auto& b : buckets) {
    varint::put(out, varint::zigzag(varint::minus(b.start.time_since_epoch().count(),
                                                  last.start.time_since_epoch().count())));
    for (std::size_t i = 0; i < b.sums.size(); ++i) {
      // Sums of 200 and then 190 are stored as 200 and -10; zigzag folds the sign in, so that
      // small negative steps stay short too.
      varint::put(out, varint::zigzag(varint::minus(b.sums[i], last.sums[i])));
      varint::put(out, varint::zigzag(varint::minus(b.counts[i], last.counts[i])));
    }
    last = b;
  }
  return out;
}

std::vector<BucketSums> unpackBuckets(std::string_view block) {
  varint::Reader in(block, "chart buckets");
  if (in.byte() != kVersion) in.damaged("it is not of a version this server reads");
  // The fifteen below is one byte for the start and one for each of seven sums and seven counts;
  // dividing avoids an overflow of count * 15.
  const std::uint64_t count = in.next();
  // Each bucket takes fifteen bytes at least: a bad count must not reserve the memory it names.
  if (count > in.left() / 15) in.damaged("it holds fewer buckets than it says");
  std::vector<BucketSums> buckets;
  buckets.reserve(count);
  BucketSums last;
  for (std::uint64_t n = 0; n < count; ++n) {
    BucketSums b;
    b.start = Time(std::chrono::milliseconds(
        varint::plus(last.start.time_since_epoch().count(), in.nextSigned())));
    for (std::size_t i = 0; i < b.sums.size(); ++i) {
      b.sums[i] = varint::plus(last.sums[i], in.nextSigned());
      b.counts[i] = varint::plus(last.counts[i], in.nextSigned());
      // A negative delta is fine, a negative total is not.
      if (b.counts[i] < 0) in.damaged("a count is below zero");
    }
    buckets.push_back(b);
    last = b;
  }
  if (!in.atEnd()) in.damaged("it has bytes after its last bucket");
  return buckets;
}

}  // namespace history
