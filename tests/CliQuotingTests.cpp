// The words of remake.sh are quoted by one function: whatever a word holds, the shell reads it
// back as exactly that one word, and runs nothing.
#include "cli/Pack.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <string>

namespace
{
// Runs `printf '<%s>' WORD` through /bin/sh and returns what it printed.
std::string throughShell (const std::string& quoted)
{
    const std::string script = "printf '<%s>' " + quoted;
    std::string command = "sh -c " + cli::shellQuoted (script);
    std::string out;
    if (FILE* f = ::popen (command.c_str(), "r"))
    {
        char buf[256];
        for (size_t n; (n = std::fread (buf, 1, sizeof buf, f)) > 0;)
            out.append (buf, n);
        ::pclose (f);
    }
    return out;
}
} // namespace

TEST (CliQuoting, EveryWordReadsBackAsItself)
{
    const std::string words[] = { "plain", "two words", "it's", "say \"hi\"", "$(touch PWNED)", "`touch PWNED`", "#comment",
                                  "a#b", "x,y", "line\nbreak", " lead and trail ", "back\\slash", "$HOME", "*", "~", "a=b",
                                  "semi;colon", "pipe|amp&", "'", "''", "", "tab\there", "-o" };
    for (const auto& w : words)
        EXPECT_EQ (throughShell (cli::shellQuoted (w)), "<" + w + ">") << "word: [" << w << "] quoted: " << cli::shellQuoted (w);
    EXPECT_EQ (std::fopen ("PWNED", "r"), nullptr) << "a word ran a command";
}

TEST (CliQuoting, CsvFieldsFollowTheRules)
{
    struct Case { const char* in; const char* out; };
    const Case cases[] = { { "plain", "plain" }, { "a,b", "\"a,b\"" }, { "say \"hi\"", "\"say \"\"hi\"\"\"" }, { "two\nlines", "\"two\nlines\"" },
                           { "cr\rhere", "\"cr\rhere\"" } };
    for (const auto& c : cases)
        EXPECT_EQ (cli::csvField (c.in), c.out) << c.in;
}
