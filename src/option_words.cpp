// The words of a command line sorted word by word into the options of a
// table, their values and the other words.
#include "option_words.h"

namespace listitem::cli {

std::string option_names(const Option& option) {
    std::string long_form = "--" + std::string(option.name);
    return option.letter ? std::string{'-', *option.letter} + "/" + long_form : long_form;
}

namespace {

// Reads the words in order; each step takes a word, and a value option may
// take the one after it too.
class WordReader {
public:
    WordReader(std::span<const Option> options, const std::vector<std::string>& args)
        : options_(options), args_(args) {
        words_.given.resize(options.size());
        words_.value.resize(options.size());
        words_.flag_valued.resize(options.size());
    }

    Words read(std::size_t help) {
        for (at_ = 0; at_ < args_.size(); ++at_) {
            const std::string& word = args_[at_];
            if (word == "--") {
                words_.paths.insert(words_.paths.end(),
                                    args_.begin() + static_cast<std::ptrdiff_t>(at_) + 1, args_.end());
                break;
            }
            // Windows programs show their help for /? (and many for -? too).
            if (word == "-?"
#ifdef _WIN32
                || word == "/?"
#endif
            ) {
                ++words_.given[help];
            } else if (word.size() < 2 || word[0] != '-') {
                words_.paths.push_back(word);
            } else if (word[1] == '-') {
                read_long(word);
            } else {
                read_letters(word);
            }
        }
        return std::move(words_);
    }

private:
    std::optional<std::size_t> by_letter(char letter) const {
        for (std::size_t i = 0; i < options_.size(); ++i)
            if (options_[i].letter == letter) return i;
        return std::nullopt;
    }
    std::optional<std::size_t> by_name(std::string_view name) const {
        for (std::size_t i = 0; i < options_.size(); ++i)
            if (options_[i].name == name) return i;
        return std::nullopt;
    }

    // "--kind", "--kind=weapon", "--verbose".
    void read_long(std::string_view word) {
        const std::size_t equals = word.find('=');
        const std::optional<std::size_t> which = by_name(word.substr(2, equals - 2));
        std::optional<std::string_view> joined;
        if (equals != std::string_view::npos) joined = word.substr(equals + 1);
        if (!which) {
            unknown(word);
        } else if (options_[*which].takes_value) {
            take_value(*which, joined);
        } else {
            ++words_.given[*which];
            if (joined) words_.flag_valued[*which] = true;
        }
    }

    // "-vk": flags' letters, then perhaps a value option's.
    void read_letters(std::string_view word) {
        for (std::size_t at = 1; at < word.size(); ++at) {
            const std::optional<std::size_t> which = by_letter(word[at]);
            if (!which) {
                unknown(std::string(1, '-').append(word.substr(at)));
                return;
            }
            if (options_[*which].takes_value) {
                std::optional<std::string_view> joined;
                if (at + 1 < word.size()) joined = word.substr(at + 1);
                take_value(*which, joined);
                return;
            }
            if (at + 1 < word.size() && word[at + 1] == '=') {
                if (!words_.flag_letter_valued) words_.flag_letter_valued = *which;
                return;
            }
            ++words_.given[*which];
        }
    }

    // The rest of the word, or the next word whatever it is.
    void take_value(std::size_t which, std::optional<std::string_view> joined) {
        ++words_.given[which];
        if (joined)
            words_.value[which] = *joined;
        else if (at_ + 1 < args_.size())
            words_.value[which] = args_[++at_];
        else
            words_.missing_value = which;
    }

    void unknown(std::string_view name) {
        if (!words_.unknown) words_.unknown = std::string(name.substr(0, name.find('=')));
    }

    std::span<const Option> options_;
    const std::vector<std::string>& args_;
    std::size_t at_ = 0;  // the word being read
    Words words_;
};

}  // namespace

Words read_words(std::span<const Option> options, std::size_t help,
                 const std::vector<std::string>& args) {
    return WordReader(options, args).read(help);
}

}  // namespace listitem::cli
