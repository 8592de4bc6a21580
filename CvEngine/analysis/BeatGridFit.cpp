#include "BeatGridFit.h"

#include <algorithm>
#include <cmath>

#include "CPfBeatList.h"
#include "CPfPcmThumbnail.h"
#include "TempoDetection.h"

namespace {

constexpr UINT kAnalysisRate = 44100;
// Pairs further apart than this many periods are not scored.
constexpr INT64 kMaxPairPeriods = 32;
constexpr float kCoverageGoal = 0.8f;

// Mean of the onset gaps that lie within 5 % of a whole 1 to 3 periods, each divided by its
// number of periods (integer frames); period itself when no gap qualifies.
float MeanPeriodOfGaps(const std::vector<INT64>& positions, float period)
{
    const float f = static_cast<float>(0.05 * period);
    const float loF = period - f;
    const float hiF = period + f;
    if (!(loF > -9.0e18f && hiF < 9.0e18f))
        return period;
    const INT64 lo = static_cast<INT64>(loF);
    const INT64 hi = static_cast<INT64>(hiF);
    INT64 sum = 0;
    INT64 count = 0;
    for (size_t k = 1; k < positions.size(); ++k) {
        const INT64 gap = positions[k] - positions[k - 1];
        const INT64 n = RoundRatio(gap, period);
        if (n < 1 || n > 3)
            continue;
        const INT64 g = gap / n;
        if (lo <= g && g <= hi) {
            sum += g;
            ++count;
        }
    }
    return count != 0 ? static_cast<float>(static_cast<double>(sum) / static_cast<double>(count))
                      : period;
}

// The chain clustering of FitBeatGrid. Groups are kept by id (id - 1 is the slot); a removed
// group keeps its slot. Member lists are rebuilt once clustering ends: every change of a
// group's membership during clustering is followed by a join into that group or by the group's
// removal, so the lists then equal those a rebuild after every join would give.
class ChainClustering {
public:
    explicit ChainClustering(std::vector<BEAT_CANDIDATE>& candidates) : m_c(candidates)
    {
        for (const BEAT_CANDIDATE& c : m_c) {
            if (c.active) {
                ++m_active;
                if (c.groupId != -1)
                    ++m_grouped;
            }
        }
    }

    float Coverage() const
    {
        return m_active > 0 ? static_cast<float>(m_grouped) / static_cast<float>(m_active) : 0.0f;
    }

    void ProcessPair(int i, int j)
    {
        BEAT_CANDIDATE* s = &m_c[std::min(i, j)];
        BEAT_CANDIDATE* u = &m_c[std::max(i, j)];
        if (!s->active || !u->active)
            return;
        const LONG sg = s->groupId;
        const LONG ug = u->groupId;
        if (sg == -1 && ug == -1) {
            const LONG id = static_cast<LONG>(m_groups.size()) + 1;
            BEAT_GROUP group;
            group.id = id;
            m_groups.push_back(group);
            m_removed.push_back(false);
            SetGroup(s, id);
            SetGroup(u, id);
            Join(s, u);
        } else if (sg == -1) {
            if (s->index < Earliest(u)) {
                CutEarlier(u);
                SetGroup(s, ug);
                Join(s, u);
            }
        } else if (ug == -1) {
            if (Latest(s) < u->index) {
                CutLater(s);
                SetGroup(u, sg);
                Join(s, u);
            }
        } else if (sg != ug) {
            const int aS = Earliest(s);
            const int zS = Latest(s);
            const int aU = Earliest(u);
            const int zU = Latest(u);
            if (aU >= aS && zS >= zU) {
                // U's chain lies inside S's.
                Retire(u);
            } else if (aU > aS || (aU < aS && zU < zS)) {
                if (aS < aU) {
                    CutLater(s);
                    CutEarlier(u);
                    for (BEAT_CANDIDATE& c : m_c)
                        if (c.groupId == ug)
                            c.groupId = sg;
                    m_removed[ug - 1] = true;
                    Join(s, u);
                }
            } else {
                // U's chain covers S's.
                Retire(s);
            }
        }
    }

    // The groups that were not removed, in id order, with their members rebuilt.
    std::vector<BEAT_GROUP> TakeGroups()
    {
        std::vector<BEAT_GROUP> out;
        for (size_t g = 0; g < m_groups.size(); ++g) {
            if (m_removed[g])
                continue;
            BEAT_GROUP group = m_groups[g];
            group.members.clear();
            out.push_back(group);
        }
        for (const BEAT_CANDIDATE& c : m_c) {
            if (!c.active || c.groupId == -1 || m_removed[c.groupId - 1])
                continue;
            // Ids of kept groups ascend with their place in out.
            auto it = std::lower_bound(out.begin(), out.end(), c.groupId,
                                       [](const BEAT_GROUP& g, LONG id) { return g.id < id; });
            it->members.push_back(c.index);
        }
        return out;
    }

private:
    void SetGroup(BEAT_CANDIDATE* c, LONG id)
    {
        if (c->active && c->groupId == -1 && id != -1)
            ++m_grouped;
        c->groupId = id;
    }

    void Deactivate(BEAT_CANDIDATE* c)
    {
        if (!c->active)
            return;
        c->active = FALSE;
        --m_active;
        if (c->groupId != -1)
            --m_grouped;
    }

    static void Join(BEAT_CANDIDATE* s, BEAT_CANDIDATE* u)
    {
        u->earlier.push_back(s);
        s->later.push_back(u);
    }

    // Smallest (earlier) or largest (later) index reachable from x through links of that side.
    int Earliest(BEAT_CANDIDATE* x) { return Reach(x, true); }
    int Latest(BEAT_CANDIDATE* x) { return Reach(x, false); }

    int Reach(BEAT_CANDIDATE* x, bool earlier)
    {
        int best = x->index;
        m_stack.clear();
        m_stack.push_back(x);
        while (!m_stack.empty()) {
            BEAT_CANDIDATE* c = m_stack.back();
            m_stack.pop_back();
            best = earlier ? std::min(best, c->index) : std::max(best, c->index);
            for (BEAT_CANDIDATE* next : earlier ? c->earlier : c->later)
                m_stack.push_back(next);
        }
        return best;
    }

    void CutEarlier(BEAT_CANDIDATE* x) { Cut(x, true); }
    void CutLater(BEAT_CANDIDATE* x) { Cut(x, false); }

    // Retires everything reachable through x's links on one side and detaches x from it.
    void Cut(BEAT_CANDIDATE* x, bool earlier)
    {
        std::vector<BEAT_CANDIDATE*>& side = earlier ? x->earlier : x->later;
        m_stack.assign(side.begin(), side.end());
        while (!m_stack.empty()) {
            BEAT_CANDIDATE* c = m_stack.back();
            m_stack.pop_back();
            Deactivate(c);
            for (BEAT_CANDIDATE* next : earlier ? c->earlier : c->later)
                m_stack.push_back(next);
        }
        for (BEAT_CANDIDATE* neighbour : side) {
            std::vector<BEAT_CANDIDATE*>& back = earlier ? neighbour->later : neighbour->earlier;
            back.erase(std::remove(back.begin(), back.end(), x), back.end());
        }
        side.clear();
    }

    // Cuts both sides of x, deactivates it and removes its group.
    void Retire(BEAT_CANDIDATE* x)
    {
        const LONG id = x->groupId;
        CutEarlier(x);
        CutLater(x);
        Deactivate(x);
        m_removed[id - 1] = true;
    }

    std::vector<BEAT_CANDIDATE>& m_c;
    std::vector<BEAT_GROUP> m_groups;
    std::vector<bool> m_removed;
    std::vector<BEAT_CANDIDATE*> m_stack;
    int m_active = 0;
    int m_grouped = 0;
};

} // namespace

float CheckPeriodOnOnsets(const CPfBeatList& onsets, const CPfPcmThumbnail* strengthEnvelope, float period)
{
    const std::vector<INT64>& p = onsets.Positions().Vector();
    if (p.size() < 2 || p.back() - p.front() < kPeriodCheckSeconds * static_cast<INT64>(kAnalysisRate))
        return period;
    std::vector<float> weights(p.size());
    for (size_t k = 0; k < p.size(); ++k)
        weights[k] = std::max(0.0f, OnsetStrength(strengthEnvelope, p[k]));
    const double fitted = WeightedGridAgreement(onsets, weights, period);
    double best = 0.0;
    const double folded = BestFoldingPeriod(onsets, weights, period, kPeriodCheckRange, &best);
    if (best >= kPeriodCheckClearAgreement && fitted < kPeriodCheckShare * best)
        return static_cast<float>(folded);
    return period;
}

float OnsetStrength(const CPfPcmThumbnail* envelope, INT64 position)
{
    if (envelope == nullptr || envelope->GetCount() <= 0)
        return 0.0f;
    const int last = envelope->GetCount() - 1;
    const INT64 block = static_cast<INT64>(position / envelope->GetFramesPerValue());
    // Block indices beyond the int range clamp like any other index past the end.
    const int d = static_cast<int>(std::clamp<INT64>(block, -16, static_cast<INT64>(last) + 16));
    float after = 0.0f;
    for (int j = ClampIndex(d, last); j <= ClampIndex(d + 7, last); ++j)
        after += envelope->GetValueOrZero(j);
    float before = 0.0f;
    for (int j = ClampIndex(d - 8, last); j <= ClampIndex(d - 1, last); ++j)
        before += envelope->GetValueOrZero(j);
    return after - before;
}

float ScoreCandidatePair(const std::vector<BEAT_CANDIDATE>& candidates, float period, int i,
                         int j)
{
    const INT64 pi = candidates[i].position;
    const INT64 pj = candidates[j].position;
    const INT64 d = pi > pj ? pi - pj : pj - pi;
    const INT64 n = RoundRatio(d, period);
    if (n == 0)
        return 0.0f;
    const float f = 1.0f - RatioDeviation(d, period);
    float g;
    if (f <= 0.8)
        g = 0.0f;
    else if (f > 0.98)
        g = 1.0f;
    else
        g = static_cast<float>((f - 0.8) / 0.18);
    float weight;
    if (n > kMaxPairPeriods)
        weight = 0.0f;
    else if (n > 8)
        weight = static_cast<float>(kMaxPairPeriods - n) / 24.0f;
    else
        weight = 1.0f;
    return candidates[j].strength * candidates[i].strength * g * weight;
}

void SuppressWeakCandidates(std::vector<BEAT_CANDIDATE>& candidates, float period)
{
    const double windowD = 0.45 * period;
    const INT64 window = (windowD > -9.0e18 && windowD < 9.0e18) ? static_cast<INT64>(windowD) : 0;
    const size_t n = candidates.size();
    std::vector<bool> dropped(n, false);
    for (size_t i = 0; i < n; ++i) {
        const INT64 p = candidates[i].position;
        const float s = candidates[i].strength;
        bool drop = false;
        // Candidates are in position order: look outwards until the window is left.
        for (size_t j = i; j-- > 0 && !drop;) {
            if (p - candidates[j].position >= window)
                break;
            drop = !dropped[j] && candidates[j].strength > s;
        }
        for (size_t j = i + 1; j < n && !drop; ++j) {
            if (candidates[j].position - p >= window)
                break;
            drop = candidates[j].strength > s;
        }
        dropped[i] = drop;
    }
    std::vector<BEAT_CANDIDATE> kept;
    kept.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (dropped[i])
            continue;
        kept.push_back(candidates[i]);
        kept.back().index = static_cast<LONG>(kept.size() - 1);
    }
    candidates.swap(kept);
}

float GroupCoverage(const std::vector<BEAT_CANDIDATE>& candidates)
{
    int active = 0;
    int grouped = 0;
    for (const BEAT_CANDIDATE& c : candidates) {
        if (!c.active)
            continue;
        ++active;
        if (c.groupId != -1)
            ++grouped;
    }
    return active > 0 ? static_cast<float>(grouped) / static_cast<float>(active) : 0.0f;
}

void RebuildGroupMembers(LONG groupId, std::vector<BEAT_GROUP>& groups,
                         const std::vector<BEAT_CANDIDATE>& candidates)
{
    for (BEAT_GROUP& group : groups) {
        if (group.id != groupId)
            continue;
        group.members.clear();
        for (const BEAT_CANDIDATE& c : candidates)
            if (c.active && c.groupId == groupId)
                group.members.push_back(c.index);
        return;
    }
}

BOOL FitBeatGrid(const AnalysisCancelFlag* cancel, const CPfPcmThumbnail* strengthEnvelope,
                 float period, const CPfBeatList* onsets, CPfBeatList* out, float* outPeriod)
{
    if (out != nullptr)
        out->ClearPositions();
    if (AnalysisIsCancelled(cancel))
        return FALSE;
    if (onsets == nullptr || out == nullptr)
        return TRUE;

    // 1-2. Candidates with strengths normalised to 0 .. 1.
    const std::vector<INT64>& positions = onsets->Positions().Vector();
    std::vector<BEAT_CANDIDATE> candidates(positions.size());
    for (size_t k = 0; k < positions.size(); ++k) {
        candidates[k].position = positions[k];
        candidates[k].strength = OnsetStrength(strengthEnvelope, positions[k]);
        candidates[k].index = static_cast<LONG>(k);
    }
    if (!candidates.empty()) {
        auto [lo, hi] = std::minmax_element(candidates.begin(), candidates.end(),
                                            [](const BEAT_CANDIDATE& a, const BEAT_CANDIDATE& b) {
                                                return a.strength < b.strength;
                                            });
        const float minimum = lo->strength;
        float range = hi->strength - minimum;
        if (range == 0.0f)
            range = 1.0f;
        for (BEAT_CANDIDATE& c : candidates)
            c.strength = (c.strength - minimum) / range;
    }

    // 3-4. Thin out, then measure the period on the survivors.
    SuppressWeakCandidates(candidates, period);
    std::vector<INT64> survivorPositions(candidates.size());
    for (size_t k = 0; k < candidates.size(); ++k)
        survivorPositions[k] = candidates[k].position;
    const float u = MeanPeriodOfGaps(survivorPositions, period);

    // 5-6. Pairs up to 32 periods apart, strongest first.
    std::vector<CANDIDATE_PAIR> pairs;
    const int n = static_cast<int>(candidates.size());
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            if (RoundRatio(candidates[j].position - candidates[i].position, u) > kMaxPairPeriods)
                break;
            const float s = ScoreCandidatePair(candidates, u, i, j);
            if (s > 0.0f)
                pairs.push_back({i, j, s});
        }
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const CANDIDATE_PAIR& a, const CANDIDATE_PAIR& b) { return a.score > b.score; });

    // 7. Chains.
    ChainClustering clustering(candidates);
    for (const CANDIDATE_PAIR& pair : pairs) {
        if (AnalysisIsCancelled(cancel))
            return FALSE;
        clustering.ProcessPair(pair.i, pair.j);
        if (clustering.Coverage() >= kCoverageGoal)
            break;
    }
    std::vector<BEAT_GROUP> groups = clustering.TakeGroups();

    // 8. Scores: mean strength rescaled over the groups, times the share of the longest span.
    INT64 longest = 0;
    float minMean = 0.0f;
    float maxMean = 0.0f;
    for (size_t g = 0; g < groups.size(); ++g) {
        BEAT_GROUP& group = groups[g];
        group.span = 0;
        group.meanStrength = 0.0f;
        if (!group.members.empty()) {
            group.span = candidates[group.members.back()].position -
                         candidates[group.members.front()].position;
            float sum = 0.0f;
            for (int m : group.members)
                sum += candidates[m].strength;
            group.meanStrength = sum / static_cast<float>(group.members.size());
        }
        longest = std::max(longest, group.span);
        if (g == 0 || group.meanStrength < minMean)
            minMean = group.meanStrength;
        if (g == 0 || group.meanStrength > maxMean)
            maxMean = group.meanStrength;
    }
    if (longest == 0)
        longest = 1;
    float meanRange = maxMean - minMean;
    if (meanRange == 0.0f)
        meanRange = 1.0f;
    for (BEAT_GROUP& group : groups) {
        const float strength = (group.meanStrength - minMean) / meanRange;
        group.score = strength * static_cast<float>(group.span) / static_cast<float>(longest);
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const BEAT_GROUP& a, const BEAT_GROUP& b) { return a.score > b.score; });

    // 9. The best groups whose index ranges do not overlap, each spanning at least 32 eighths.
    std::vector<BEAT_GROUP> kept;
    for (BEAT_GROUP& group : groups) {
        if (group.members.empty())
            continue;
        const int first = group.members.front();
        const int last = group.members.back();
        bool overlaps = false;
        for (const BEAT_GROUP& k : kept)
            if (first <= k.members.back() && k.members.front() <= last)
                overlaps = true;
        if (!overlaps)
            kept.push_back(std::move(group));
    }
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [](const BEAT_GROUP& g) {
                                  return g.members.back() - g.members.front() <= 31;
                              }),
               kept.end());

    // 10. Output and the period measured over the kept groups: the slope of a least-squares
    // line through every member's position against its eighth-note number, one line per group
    // with a common slope. (The gap sum over the best group alone depends only on that group's
    // two end members, so their jitter of a block or two, and a breakdown that leaves the best
    // group a part of the track, missed the tempo by up to 0.07 BPM.)
    for (const BEAT_GROUP& group : kept)
        for (int m : group.members)
            out->AddPosition(candidates[m].position);
    // Each group's members as (eighth number, frames from its first member). The numbers count
    // the eighths of each gap (as the chains were built), so that a small error of u does not
    // add up over a long group.
    struct Point {
        double k;
        double x;
    };
    std::vector<std::vector<Point>> lines;
    for (const BEAT_GROUP& group : kept) {
        std::vector<Point> line;
        const INT64 origin = candidates[group.members.front()].position;
        INT64 number = 0;
        INT64 previous = origin;
        for (const int m : group.members) {
            const INT64 position = candidates[m].position;
            number += RoundRatio(position - previous, u);
            previous = position;
            line.push_back({static_cast<double>(number), static_cast<double>(position - origin)});
        }
        lines.push_back(std::move(line));
    }
    // The common slope; a second pass leaves out members more than 5 % of a period off the
    // first pass's lines (a spurious onset kept in a chain).
    auto fit = [&lines](double slope, double maxResidual) {
        double covariance = 0.0;
        double variance = 0.0;
        for (const std::vector<Point>& line : lines) {
            double kMean = 0.0;
            double xMean = 0.0;
            for (const Point& p : line) {
                kMean += p.k;
                xMean += p.x;
            }
            kMean /= static_cast<double>(line.size());
            xMean /= static_cast<double>(line.size());
            double kSum = 0.0;
            double xSum = 0.0;
            int n = 0;
            for (const Point& p : line) {
                if (maxResidual > 0.0 && std::fabs(p.x - (xMean + slope * (p.k - kMean))) > maxResidual)
                    continue;
                kSum += p.k;
                xSum += p.x;
                ++n;
            }
            if (n < 2)
                continue;
            const double km = kSum / n;
            const double xm = xSum / n;
            for (const Point& p : line) {
                if (maxResidual > 0.0 && std::fabs(p.x - (xMean + slope * (p.k - kMean))) > maxResidual)
                    continue;
                covariance += (p.k - km) * (p.x - xm);
                variance += (p.k - km) * (p.k - km);
            }
        }
        return variance > 0.0 ? covariance / variance : 0.0;
    };
    float measured = u;
    const double first = fit(0.0, 0.0);
    if (first > 0.0) {
        const double second = fit(first, 0.05 * first);
        measured = static_cast<float>(second > 0.0 ? second : first);
    }
    if (outPeriod != nullptr)
        *outPeriod = measured;
    return TRUE;
}

BOOL RefineBeatGrid(const CPfPcmThumbnail* onsetEnvelope, const AnalysisCancelFlag* cancel,
                    const CPfPcmThumbnail* strengthEnvelope, float* bpm, CPfBeatList* grid,
                    GridPlacement placement)
{
    if (grid == nullptr || bpm == nullptr || onsetEnvelope == nullptr)
        return FALSE;
    grid->ClearPositions();
    const INT64 frames = onsetEnvelope->GetFrameCount();
    CPfBeatList onsets(kAnalysisRate, frames);
    // At least one measure's worth: audio shorter than an 82-BPM measure has beats too.
    PickOnsetsBySlopeAtLeast(onsetEnvelope, cancel, 8, 1, &onsets);

    const UINT measure = static_cast<UINT>(onsetEnvelope->FramesPerMeasure(*bpm));
    const float eighth = static_cast<float>(measure) / 8.0f;
    float period = MeanPeriodOfGaps(onsets.Positions().Vector(), eighth);

    CPfBeatList fitted(kAnalysisRate, frames);
    if (!FitBeatGrid(cancel, strengthEnvelope, period, &onsets, &fitted, &period))
        return FALSE;
    period = CheckPeriodOnOnsets(onsets, strengthEnvelope, period);

    const UINT rate = onsetEnvelope->GetSampleRate();
    if (rate != 0) {
        const float beatFrames = static_cast<float>(period * 8 * 0.25);
        const float secondsPerBeat = beatFrames / static_cast<float>(rate);
        if (secondsPerBeat != 0.0f)
            *bpm = 60.0f / secondsPerBeat;
    }

    grid->CopyFrom(fitted);
    if (placement == GridPlacement::AtSound) {
        // A foot is at most the second-to-last block (its rise needs a later value), so the
        // block after it is still inside the audio.
        const INT64 block = onsetEnvelope->GetFramesPerValue();
        for (INT64& p : grid->Positions())
            p += block;
    }
    grid->FillGridGaps(period);
    grid->ExtendGrid(period, frames);
    grid->SetStep(8);
    grid->RemoveDuplicates();
    return TRUE;
}
