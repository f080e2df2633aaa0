#include "SwiftUI/LayoutPass.h"

#include <bit>
#include <cmath>
#include <functional>

namespace SwiftUI {

namespace {
double dimensionKey(std::optional<double> value) { return value ? *value : std::nan(""); }
bool sameDimension(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }
}  // namespace

bool LayoutPass::SizeKey::operator==(const SizeKey& other) const {
    return node == other.node && environment == other.environment && sameDimension(width, other.width) &&
           sameDimension(height, other.height);
}

size_t LayoutPass::SizeKeyHash::operator()(const SizeKey& key) const {
    auto mix = [](size_t seed, size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); };
    auto bits = [](double d) { return std::isnan(d) ? size_t(0x7ff8000000000001ULL) : size_t(std::bit_cast<uint64_t>(d)); };
    size_t seed = std::hash<const void*>()(key.node);
    seed = mix(seed, key.environment);
    seed = mix(seed, bits(key.width));
    return mix(seed, bits(key.height));
}

void LayoutPass::keep(const ViewNode& node) { m_kept.push_back(node.shared_from_this()); }

std::optional<CGSize> LayoutPass::size(const ViewNode& node, ProposedSize proposal, uint64_t environment) const {
    auto it = m_sizes.find({&node, environment, dimensionKey(proposal.width), dimensionKey(proposal.height)});
    if (it == m_sizes.end()) return std::nullopt;
    return it->second;
}

void LayoutPass::keepSize(const ViewNode& node, ProposedSize proposal, uint64_t environment, CGSize size) {
    ++m_measurements;
    auto [it, inserted] = m_sizes.emplace(SizeKey{&node, environment, dimensionKey(proposal.width), dimensionKey(proposal.height)}, size);
    if (inserted) keep(node);
}

const View* LayoutPass::body(const ViewNode& node, uint64_t environment) const {
    auto it = m_bodies.find({&node, environment});
    return it == m_bodies.end() ? nullptr : &it->second;
}

void LayoutPass::keepBody(const ViewNode& node, uint64_t environment, View body) {
    if (m_bodies.emplace(std::make_pair(&node, environment), std::move(body)).second) keep(node);
}

uint64_t LayoutPass::derivedIdentity(uint64_t from, const ViewNode& by, const CGRect& salt) {
    auto key = std::make_tuple(from, &by, salt.x, salt.y, salt.width, salt.height);
    auto it = m_derived.find(key);
    if (it != m_derived.end()) return it->second;
    keep(by);
    return m_derived.emplace(key, freshIdentity()).first->second;
}

void LayoutPass::end() {
    // Bodies may hold environments that point back at this pass: letting go of them breaks the loop.
    m_sizes.clear();
    m_bodies.clear();
    m_derived.clear();
    m_kept.clear();
}

void EnvironmentValues::setValue(const std::string& key, std::any value) {
    auto changed = m_values ? std::make_shared<std::map<std::string, std::any>>(*m_values) : std::make_shared<std::map<std::string, std::any>>();
    (*changed)[key] = std::move(value);
    m_values = std::move(changed);
}

void EnvironmentValues::pushClip(const ClipShape& shape) {
    if (clip) {
        auto outer = enclosingClips ? std::make_shared<std::vector<ClipShape>>(*enclosingClips) : std::make_shared<std::vector<ClipShape>>();
        outer->push_back(*clip);
        enclosingClips = std::move(outer);
    }
    clip = shape;
}

bool outsideClips(const CGRect& frame, const EnvironmentValues& environment) {
    auto outside = [&](const ClipShape& shape) {
        const CGRect& c = shape.frame;
        return frame.x >= c.x + c.width || frame.x + frame.width <= c.x || frame.y >= c.y + c.height || frame.y + frame.height <= c.y;
    };
    if (environment.clip && outside(*environment.clip)) return true;
    if (environment.enclosingClips)
        for (const auto& shape : *environment.enclosingClips)
            if (outside(shape)) return true;
    return false;
}

CGSize View::sizeThatFits(ProposedSize proposal, const EnvironmentValues& environment) const {
    if (!environment.pass || !m_node->remembersSizes()) return m_node->sizeThatFits(proposal, environment);
    if (auto known = environment.pass->size(*m_node, proposal, environment.identity)) return *known;
    CGSize size = m_node->sizeThatFits(proposal, environment);
    environment.pass->keepSize(*m_node, proposal, environment.identity, size);
    return size;
}

const View* cachedBody(const ViewNode& node, const EnvironmentValues& environment) {
    return environment.pass ? environment.pass->body(node, environment.identity) : nullptr;
}

void keepBody(const ViewNode& node, const EnvironmentValues& environment, View body) {
    if (environment.pass) environment.pass->keepBody(node, environment.identity, std::move(body));
}

EnvironmentValues withLayoutPass(const EnvironmentValues& environment) {
    EnvironmentValues begun = environment;
    begun.pass = std::make_shared<LayoutPass>();
    begun.identity = begun.pass->freshIdentity();
    return begun;
}

EnvironmentValues derivedEnvironment(const EnvironmentValues& environment, const ViewNode& by,
                                     const std::function<void(EnvironmentValues&)>& change, const CGRect& salt) {
    EnvironmentValues derived = environment;
    change(derived);
    if (environment.pass) derived.identity = environment.pass->derivedIdentity(environment.identity, by, salt);
    return derived;
}

LayoutOutput layoutRoot(const View& view, CGSize size, const EnvironmentValues& environment, CGPoint origin) {
    const EnvironmentValues inPass = environment.pass ? environment : withLayoutPass(environment);
    LayoutOutput out;
    const CGRect bounds{origin.x, origin.y, size.width, size.height};
    const ProposedSize proposal = ProposedSize::of(size);
    const CGSize chosen = view.sizeThatFits(proposal, inPass);
    view.place(aligned(chosen, bounds, Alignment::center()), proposal, inPass, out);
    inPass.pass->end();
    return out;
}

}  // namespace SwiftUI
