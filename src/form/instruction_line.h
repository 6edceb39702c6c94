#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace form {

// What runs while the window waits, for the instruction line.
enum class Step { Jeton, Document, Devis, Enregistrement };

// The instruction line during a step: what is happening and, once bytes arrive, how many
// ("Récupération du devis : 12,4 Mo sur 29,2 Mo"; the total only when it is known).
[[nodiscard]] std::string progressText(Step step, std::int64_t received, std::int64_t expected);

// Which texts of the instruction line a screen reader is given while a step runs: the
// step's first text at once, then its progress no more often than every kProgressPace, so
// that a long download does not drown everything else; and the line's own text once the
// step has ended, when anything was said about it.
class InstructionLineSpeech {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kProgressPace{2000};

    void stepStarted() noexcept { spokeDuringStep_ = false; }
    // `text` is on the line at `now`: true when it is to be spoken now.
    [[nodiscard]] bool shows(const std::string &text, Clock::time_point now);
    // The line has its own text back: true when that is to be spoken.
    [[nodiscard]] bool stepEnded() noexcept;

private:
    std::string spoken_;
    Clock::time_point spokenAt_{};
    bool spokeDuringStep_ = false;
};

} // namespace form
