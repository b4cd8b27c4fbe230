#include "registers/BusScan.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <thread>

namespace vindelor::registers {

namespace {

using std::chrono::microseconds;

// The longest reply to a read: a two-word register.
constexpr int kLongestReplyWords = 2;
// The second question gives this many times the first one's wait, and never less than this.
constexpr int kConfirmFactor = 20;
constexpr microseconds kMinConfirmTime{100'000};
// An answer that was not its address's own came from one of this many addresses asked before
// it in the same pass.
constexpr int kLookBack = 4;
// Late bytes thrown away before asking an address came from one of the two asked before it:
// the last one, or the one before that whose answer crossed the last one's time.
constexpr int kLateSuspects = 2;
// The second question asks an address up to this many times for two answers that agree...
constexpr int kMostQuestions = 10;
// ...and gives up sooner when this many of them heard nothing at all (an address that answered
// the pass only with another's late reply), or when this many answers came with company and
// none alone (two devices at the address).
constexpr int kSilencesToGiveUp = 3;
constexpr int kCompanyToGiveUp = 2;
// Passes over the silent addresses in all, on a line that loses bytes: an address whose
// question was lost in each of them is missed.
constexpr int kMostPasses = 3;
// Identifying a found device: each read asked this often until it is answered alone.
constexpr int kIdentifyAttempts = 5;

}  // namespace

microseconds ScanTimePerAddress(const protocol::RegisterLink& link, int marginMs) {
    const int bytes = protocol::RegisterLink::kReadRequestBytes +
                      protocol::RegisterLink::ReadReplyBytes(kLongestReplyWords);
    return link.lineTime(bytes) + std::chrono::milliseconds(std::max(0, marginMs));
}

microseconds ScanConfirmTime(const protocol::RegisterLink& link, int marginMs) {
    return std::max(kMinConfirmTime, kConfirmFactor * ScanTimePerAddress(link, marginMs));
}

namespace {

// One scan: its passes over addresses, the second questions, and what they came to.
class Scanner {
  public:
    Scanner(protocol::RegisterLink& link, const ScanOptions& options)
        : link_(link),
          options_(options),
          from_(std::clamp(options.from, 0, 255)),
          to_(std::clamp(options.to, 0, 255)),
          wait_(ScanTimePerAddress(link, options.marginMs)),
          confirmTime_(ScanConfirmTime(link, options.marginMs)) {}

    ScanOutcome run() {
        std::vector<int> all;
        for (int a = from_; a <= to_; ++a) all.push_back(a);
        checkAll(ask(all, ScanStep::Stage::Asking));
        for (int pass = 2; pass <= kMostPasses && !outcome_.cancelled; ++pass) {
            if (!lineLoses()) probe();
            if (!lineLoses()) break;
            // A line that loses bytes: what stayed silent may not have heard its question.
            std::vector<int> silent;
            for (int a : all)
                if (!settled(a)) silent.push_back(a);
            if (silent.empty()) break;
            link_.settle(wait_);
            const Pass again = ask(silent, ScanStep::Stage::AskingAgain);
            if (pass == 2) outcome_.askedAgain = static_cast<int>(again.order.size());
            outcome_.passes = pass;
            checkAll(again);
        }
        // An address that answered a pass but not its second question is asked once more at
        // the end: its answer may have been lost, or may have come too late, on a bad line.
        std::vector<int> again;
        for (int a : answered_)
            if (!settled(a)) again.push_back(a);
        if (!outcome_.cancelled) {
            Stage checks(*this, static_cast<int>(again.size()));
            for (int a : again) checks.check(a);
        }
        for (const auto& [a, verdict] : verdicts_) {
            if (verdict.kind == Verdict::Found) outcome_.found.push_back({a, verdict.reply});
            if (verdict.kind == Verdict::TwoAnswer) outcome_.twoAnswers.push_back(a);
        }
        return outcome_;
    }

  private:
    struct Pass {
        std::vector<int> order;  // the addresses asked, in the order asked
        std::set<int> hits;      // gave a sound answer
        std::set<int> suspects;  // may have sent, or been given, late or broken bytes
    };
    struct Verdict {
        enum Kind { Found, Silent, TwoAnswer } kind = Silent;
        protocol::RegisterReply reply;
    };

    // The second questions of one stage, counted for the progress.
    class Stage {
      public:
        Stage(Scanner& s, int count) : s_(s), count_(count) {}
        void plan(int more) { count_ += more; }
        const Verdict& check(int a) {
            s_.report({ScanStep::Stage::Checking, a, index_++, count_});
            return s_.check(a);
        }

      private:
        Scanner& s_;
        int index_ = 0;
        int count_ = 0;
    };

    bool cancelled() const { return options_.cancelled && options_.cancelled(); }
    void report(const ScanStep& step) const {
        if (options_.step) options_.step(step);
    }
    // Found, or two devices there: nothing more to ask.
    bool settled(int a) const {
        const auto it = verdicts_.find(a);
        return it != verdicts_.end() && it->second.kind != Verdict::Silent;
    }

    // One question to each address in turn, each given the scan's wait; a stage of its own.
    Pass ask(const std::vector<int>& addresses, ScanStep::Stage stage) {
        Pass p;
        // Late bytes thrown away before asking the address at `at` came from one of the two
        // asked before it (or, when they were broken, from the one at `at` itself).
        auto lateBefore = [&](std::size_t at) {
            ++outcome_.lateReplies;
            for (std::size_t k = 1; k <= static_cast<std::size_t>(kLateSuspects) && k <= at; ++k)
                p.suspects.insert(p.order[at - k]);
        };
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            const int a = addresses[i];
            if (cancelled()) {
                outcome_.cancelled = true;
                break;
            }
            if (link_.discardInput() > 0) lateBefore(i);
            if (stage == ScanStep::Stage::Asking && options_.progress) options_.progress(a);
            report({stage, a, static_cast<int>(i), static_cast<int>(addresses.size())});
            p.order.push_back(a);
            if (link_.read(a, options_.registerNumber, wait_)) {
                p.hits.insert(a);
                answered_.insert(a);
            } else if (link_.bytesHeard() > 0) {
                // A broken reply: a's own, or a late one of an address before it.
                p.suspects.insert(a);
                lateBefore(i);
            }
        }
        // Whatever the last address (or one before it) sends late.
        if (!p.order.empty()) {
            std::this_thread::sleep_for(wait_);
            if (link_.discardInput() > 0) lateBefore(p.order.size());
        }
        return p;
    }

    // The second question to every address of a pass that answered or is suspected; where an
    // answer turns out not to be its address's own, the addresses asked before it are asked
    // for its sender.
    void checkAll(const Pass& p) {
        checked_.clear();
        std::set<int> candidates = p.hits;
        candidates.insert(p.suspects.begin(), p.suspects.end());
        if (outcome_.cancelled)
            for (auto it = candidates.begin(); it != candidates.end();)
                it = p.hits.count(*it) ? std::next(it) : candidates.erase(it);
        Stage checks(*this, static_cast<int>(candidates.size()));
        for (int a : candidates) {
            if (checkOnce(checks, a).kind != Verdict::Silent || !p.hits.count(a)) continue;
            // The answer at a was someone else's, late (or a's own, lost since).
            lossSeen_ = true;
            const auto at = static_cast<std::size_t>(
                std::find(p.order.begin(), p.order.end(), a) - p.order.begin());
            const std::size_t back = std::min<std::size_t>(kLookBack, at);
            checks.plan(static_cast<int>(back));
            for (std::size_t k = 1; k <= back; ++k)
                if (checkOnce(checks, p.order[at - k]).kind != Verdict::Silent) break;
        }
    }
    // Each address once per pass: an address asked for another's sender may be a candidate
    // of its own too.
    const Verdict& checkOnce(Stage& checks, int a) {
        if (settled(a) || checked_.count(a)) return verdicts_[a];
        checked_.insert(a);
        return checks.check(a);
    }

    bool lineLoses() const { return lossSeen_ || outcome_.lateReplies > 0; }

    // One question that must get one answer, alone on a quiet line.
    protocol::Reading question(int a) {
        return link_.readAlone(a, options_.registerNumber, confirmTime_, 1);
    }

    // The second question, on a quiet line with time to spare, until two answers, each alone
    // on the line, agree. A late answer of another address can stand in for one of them, not
    // for both; a second device at the address shows as company of its answers. A device that
    // misses a question here, or answers it in company, shows that the line loses bytes.
    const Verdict& check(int a) {
        Verdict v;
        std::vector<protocol::RegisterReply> alone;  // answers that came alone, in turn
        int silences = 0;
        int company = 0;
        int unanswered = 0;  // questions without an answer that came alone
        for (int q = 0; q < kMostQuestions && v.kind == Verdict::Silent; ++q) {
            const protocol::Reading r = question(a);
            silences += r.silent;
            company += r.doubtful;
            if (!r.reply) {
                ++unanswered;
                if (silences >= kSilencesToGiveUp) break;
                if (alone.empty() && company >= kCompanyToGiveUp) {
                    v.kind = Verdict::TwoAnswer;
                    break;
                }
                continue;
            }
            const auto same = std::find_if(alone.begin(), alone.end(), [&](const auto& earlier) {
                return earlier.value == r.reply->value && earlier.length == r.reply->length;
            });
            if (same != alone.end()) {
                v.kind = Verdict::Found;
                v.reply = *r.reply;
            } else {
                if (!alone.empty()) ++outcome_.lateReplies;  // one of them was not a's own
                alone.push_back(*r.reply);
            }
        }
        if (v.kind == Verdict::Found && (unanswered > 0 || alone.size() > 1)) lossSeen_ = true;
        Verdict& kept = verdicts_[a] = v;
        if (kept.kind == Verdict::Found && options_.onFound) options_.onFound({a, kept.reply});
        return kept;
    }

    // The devices found asked again, in turn, each answer to come alone; the first that does
    // not shows a line that loses bytes.
    void probe() {
        std::vector<int> found;
        for (const auto& [a, verdict] : verdicts_)
            if (verdict.kind == Verdict::Found) found.push_back(a);
        if (found.empty()) return;
        for (int q = 0; q < kScanProbeQuestions && !lossSeen_ && !cancelled(); ++q) {
            const int a = found[static_cast<std::size_t>(q) % found.size()];
            report({ScanStep::Stage::Checking, a, q, kScanProbeQuestions});
            if (!question(a).reply) lossSeen_ = true;
        }
    }

    protocol::RegisterLink& link_;
    const ScanOptions& options_;
    const int from_;
    const int to_;
    const microseconds wait_;
    const microseconds confirmTime_;
    ScanOutcome outcome_;
    std::map<int, Verdict> verdicts_;  // each address's last second question
    std::set<int> checked_;            // given the second question for the pass being checked
    std::set<int> answered_;           // gave a sound answer in a pass
    bool lossSeen_ = false;            // an answer went missing, or came with company
};

}  // namespace

ScanOutcome ScanBus(protocol::RegisterLink& link, const ScanOptions& options) {
    return Scanner(link, options).run();
}

std::string TwoDevicesText(int address) {
    return "Two devices answer at address " + std::to_string(address) +
           ": give one of them another address";
}

std::optional<std::uint32_t> ShownFirmware(const DeviceIdentity& id, const ScanHit& hit,
                                          int scannedType) {
    if (id.firmware) return id.firmware;
    if (id.deviceType == 0 || id.deviceType == scannedType) return hit.reply.value;
    return std::nullopt;
}

DeviceIdentity IdentifyDevice(protocol::RegisterLink& link, int address,
                              const std::array<const Definitions*, 4>& definitions,
                              int preferredType, microseconds timeout) {
    std::vector<int> order{preferredType};
    for (int t = VX20_95; t <= KT56; ++t)
        if (t != preferredType) order.push_back(t);
    for (int type : order) {
        if (type < VX20_95 || type > KT56) continue;
        const Definitions* defs = definitions[static_cast<std::size_t>(type - 1)];
        if (!defs) continue;
        const int addressIndex = defs->findRegisterIndex(defs->findRegisterByName("ADDRESS"));
        const int firmwareIndex = defs->findRegisterIndex(defs->findRegisterByName("FIRMWARE"));
        if (addressIndex < 0 || firmwareIndex < 0) continue;
        const auto& addressDef = defs->registerTable[static_cast<std::size_t>(addressIndex)];
        const auto own = link.readAlone(address, addressDef.number, timeout, kIdentifyAttempts).reply;
        if (!own || own->length != 2 * addressDef.words ||
            own->value != static_cast<std::uint32_t>(address))
            continue;
        DeviceIdentity id;
        id.deviceType = type;
        const auto& firmwareDef = defs->registerTable[static_cast<std::size_t>(firmwareIndex)];
        if (const auto fw = link.readAlone(address, firmwareDef.number, timeout, kIdentifyAttempts).reply)
            id.firmware = fw->value;
        return id;
    }
    return {};
}

}  // namespace vindelor::registers
