// Word-wise command matching and Tab completion of the switch CLI.
#pragma once

#include <string>
#include <vector>

namespace skarvel::sim {

using Words = std::vector<std::string>;

Words splitWords(const std::string &line);

class CommandTable {
public:
    explicit CommandTable(std::vector<Words> commands);

    enum class Match { Unique, Ambiguous, Incomplete, Unknown };
    struct Resolution {
        Match match = Match::Unknown;
        Words command; // full words of the command when Unique
    };

    // Every word of the line may be abbreviated to a prefix ("sh ver") that
    // fits one word only. With `allowArguments`, words after a complete
    // command are its arguments ("hostname Bench-SW").
    Resolution resolve(const Words &words, bool allowArguments = false) const;

    struct Completion {
        std::string append;            // text to add to the line (may be empty)
        std::vector<std::string> list; // candidates to show when nothing can be added
    };

    // Reaction to Tab after `line`: complete the word being typed, or list what may follow.
    Completion complete(const std::string &line) const;

private:
    std::vector<Words> m_commands;
};

} // namespace skarvel::sim
