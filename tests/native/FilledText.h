// The texts that the user sees, as the tests expect them filled in.
#pragma once
#include <initializer_list>
#include <string>

// A text of Texts.h with each %s filled in by the next of args.
inline std::string Filled(std::string text, std::initializer_list<std::string> args) {
    size_t at = 0;
    for (const std::string& arg : args) {
        at = text.find("%s", at);
        text.replace(at, 2, arg);
        at += arg.size();
    }
    return text;
}
