// The switch model driven on a clock the test moves: every write it makes is kept with its time, every event
// and stored address with the time it happened. No pseudo-terminal, no sleeping.
#pragma once

#include "options.h"
#include "switch_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace skarvel::simtest {

struct ModelWrite {
    int ms = 0; // since the start
    std::string bytes;
};

class ModelRun : public sim::SwitchHost {
public:
    // `args`: options as on the command line (the folder is not used).
    explicit ModelRun(std::vector<std::string> args) {
        args.insert(args.begin(), {"--dir", "/nonexistent"});
        auto parsed = sim::parseOptions(args);
        error = parsed.error;
        options = parsed.options;
        model = std::make_unique<sim::SwitchModel>(options, *this);
    }

    void start() {
        model->start(m_now);
        take();
    }

    // The terminal sends bytes now.
    void send(const std::string &bytes) {
        model->receive(bytes, m_now);
        take();
    }

    // The operator power-cycles the switch on the bench, or swaps it, now.
    void powerCycle() {
        model->operatorPowerCycle(m_now);
        take();
    }
    void swap() {
        model->operatorSwap(m_now);
        take();
    }

    // Time passes: every timer due on the way runs at its own instant, and its output is one write.
    void run(int ms) {
        runUntil([](const ModelRun &) { return false; }, ms);
    }

    // Runs the timers in order until the predicate holds after one of them (true) or `ms` have passed.
    bool runUntil(const std::function<bool(const ModelRun &)> &done, int ms) {
        const auto end = m_now + std::chrono::milliseconds(ms);
        if (done(*this))
            return true;
        for (;;) {
            const auto next = model->nextDeadline();
            if (!next || *next > end)
                break;
            m_now = std::max(m_now, *next);
            model->advance(m_now);
            take();
            if (done(*this))
                return true;
        }
        m_now = end;
        model->advance(m_now);
        take();
        return done(*this);
    }

    // Runs until the switch has written `text` (now or before).
    bool runUntilSent(const std::string &text, int ms) {
        return runUntil([&](const ModelRun &r) { return r.sent.find(text) != std::string::npos; }, ms);
    }

    int elapsed() const {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(m_now - sim::TimePoint{}).count());
    }
    // When the write holding `text` (searched from write `from` on) was made; -1 when none.
    int sentAt(const std::string &text, std::size_t from = 0) const {
        for (std::size_t i = from; i < writes.size(); ++i)
            if (writes[i].bytes.find(text) != std::string::npos)
                return writes[i].ms;
        return -1;
    }
    int eventAt(const std::string &prefix, int occurrence = 1) const {
        for (const auto &[ms, text] : events)
            if (text.rfind(prefix, 0) == 0 && --occurrence == 0)
                return ms;
        return -1;
    }
    int countEvents(const std::string &prefix) const {
        return static_cast<int>(std::count_if(events.begin(), events.end(),
                                              [&](const auto &e) { return e.second.rfind(prefix, 0) == 0; }));
    }
    std::string sentSince(std::size_t from) const { return sent.substr(std::min(from, sent.size())); }

    // SwitchHost
    void event(const std::string &text) override { events.emplace_back(elapsed(), text); }
    void macWritten(const std::string &serial, const std::string &address) override {
        stored.push_back(serial + " " + address);
    }
    void dropPort(int backAfterMs) override { drops.emplace_back(elapsed(), backAfterMs); }

    std::string error;
    sim::Options options;
    std::unique_ptr<sim::SwitchModel> model;
    std::string sent;               // everything the switch wrote
    std::vector<ModelWrite> writes; // each write with its time
    std::vector<std::pair<int, std::string>> events;
    std::vector<std::string> stored;        // "serial address" per address stored
    std::vector<std::pair<int, int>> drops; // (when, back after ms)

private:
    void take() {
        std::string out = model->takeOutput();
        if (out.empty())
            return;
        sent += out;
        writes.push_back({elapsed(), out});
    }

    sim::TimePoint m_now{};
};

inline constexpr const char *kModelPrompt = "[Skarvel-BIOS: Boot]: ";
inline constexpr const char *kModelBanner = "BIOS BOOTING[Ctrl+B Enter BIOS]...";

} // namespace skarvel::simtest
