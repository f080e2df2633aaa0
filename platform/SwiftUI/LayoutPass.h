#pragma once
// One layout pass's memory: each view is measured once for each proposal and environment, a
// custom view's body is built once for each environment, and derived environments get identities
// that repeat when the same modifier derives them again from the same environment. Everything a
// key points to is kept alive until the pass ends, so no address is reused under a key.
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "SwiftUI/View.h"

namespace SwiftUI {

class LayoutPass {
public:
    std::optional<CGSize> size(const ViewNode& node, ProposedSize proposal, uint64_t environment) const;
    void keepSize(const ViewNode& node, ProposedSize proposal, uint64_t environment, CGSize size);
    const View* body(const ViewNode& node, uint64_t environment) const;
    void keepBody(const ViewNode& node, uint64_t environment, View body);
    uint64_t derivedIdentity(uint64_t from, const ViewNode& by, const CGRect& salt);
    uint64_t freshIdentity() { return m_nextIdentity++; }
    // Measurements actually made (not answered from memory), for benchmarks and tests.
    uint64_t measurements() const { return m_measurements; }
    void end();

private:
    struct SizeKey {
        const ViewNode* node;
        uint64_t environment;
        double width, height;  // NaN for an open dimension
        bool operator==(const SizeKey& other) const;
    };
    struct SizeKeyHash {
        size_t operator()(const SizeKey& key) const;
    };
    void keep(const ViewNode& node);

    std::unordered_map<SizeKey, CGSize, SizeKeyHash> m_sizes;
    std::map<std::pair<const ViewNode*, uint64_t>, View> m_bodies;
    std::map<std::tuple<uint64_t, const ViewNode*, double, double, double, double>, uint64_t> m_derived;
    std::vector<std::shared_ptr<const ViewNode>> m_kept;
    uint64_t m_nextIdentity = 1;
    uint64_t m_measurements = 0;
};

}  // namespace SwiftUI
