/*
 * Builds each step's instruction-line text and decides which of those texts a screen reader
 * speaks; InstructionLineSpeech keeps the last spoken text and its time across calls to shows, and
 * stepEnded clears them for the next step.
 */
#include "form/instruction_line.h"

namespace form {
namespace {

// "12,4 Mo": bytes in megabytes with one decimal and a French comma.
std::string megabytes(std::int64_t bytes)
{
    // Rounds to the nearest tenth of a megabyte of 10^6 bytes: 12'449'999 gives (12'449'999 +
    // 50'000) / 100'000 = 124, shown as 12,4 Mo.
    const std::int64_t tenths = (bytes + 50'000) / 100'000;
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " Mo";
}

} // namespace

std::string progressText(Step step, std::int64_t received, std::int64_t expected)
{
    switch (step) {
    case Step::Enregistrement:
        return "Enregistrement du devis…";
    case Step::Jeton:
        if (received == 0)
            return "Connexion à la passerelle…";
        break;
    case Step::Document:
    case Step::Devis:
        break;
    }
    const std::string what = step == Step::Jeton      ? "Connexion à la passerelle"
                            : step == Step::Document ? "Récupération du document"
                                                     : "Récupération du devis";
    if (received == 0)
        return what + "…";
    std::string text = what + " : " + megabytes(received);
    if (expected > 0)
        text += " sur " + megabytes(expected);
    return text;
}

bool InstructionLineSpeech::shows(const std::string &text, Clock::time_point now)
{
    if (text == spoken_)
        return false;
    // A step's first new text passes at once; later ones only once kProgressPace has passed since
    // the last spoken.
    if (spokeDuringStep_ && now - spokenAt_ < kProgressPace)
        return false; // said again at a later tick, if still new by then
    spoken_ = text;
    spokenAt_ = now;
    spokeDuringStep_ = true;
    return true;
}

bool InstructionLineSpeech::stepEnded() noexcept
{
    const bool speak = spokeDuringStep_;
    spokeDuringStep_ = false;
    spoken_.clear();
    return speak;
}

} // namespace form
