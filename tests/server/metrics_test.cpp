/*
 * Renders one known set of counters as metrics text and checks both the text and the file it is
 * written to. The format test parses the text into a map from series (name plus labels) to value
 * and compares the entries one by one. The file test writes twice to the same path and checks what
 * an already open reader sees, what a new reader sees and what remains in the folder.
 */
#include "server/metrics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The numbers differ from field to field, so two swapped fields show up. Both fractions are exact
// in binary, which lets the tests compare them with plain equality after strtod.
server_metrics sample()
{
    server_metrics m{};
    m.done = 12;
    m.failed = 2;
    m.retried = 1;
    m.running = 3;
    m.queued = 4;
    // Above 4294967295, so a value cut to 32 bits on its way into the text would be noticed.
    m.bytes = 123456789012ULL;
    m.encode_seconds = 81.25;
    m.last_check_unix = 1767000000.5;
    m.up = true;
    return m;
}

// The rules of the text format that a collector holds a file to: every
// line a comment or one sample; names and label names of the allowed
// characters; HELP and TYPE once per family, TYPE before its samples; each
// series once; values that parse; the file ends with a new line.
void check_format(const std::string& text, std::map<std::string, std::string>* samples)
{
    static const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) (.+))");
    static const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped))");
    // Group 1 is the name, group 2 the whole label set with its braces (empty without labels) and
    // group 5 the value; groups 3 and 4 only serve the repetition of labels.
    static const std::regex line(
        R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\.)*")(,[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\.)*")*\})? ([^ ]+))");
    // A failed ASSERT leaves only this function. The calling test goes on with an empty map, and
    // its comparisons then fail too.
    ASSERT_FALSE(text.empty());
    ASSERT_EQ('\n', text.back());
    std::set<std::string> helped, typed, series;
    std::map<std::string, std::string> types;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        std::smatch m;
        if (std::regex_match(l, m, help)) {
            EXPECT_TRUE(helped.insert(m[1]).second) << l;
        } else if (std::regex_match(l, m, type)) {
            EXPECT_TRUE(typed.insert(m[1]).second) << l;
            types[m[1]] = m[2];
        } else if (std::regex_match(l, m, line)) {
            std::string name = m[1];
            EXPECT_TRUE(typed.count(name)) << "sample before its TYPE: " << l;
            EXPECT_TRUE(series.insert(name + std::string(m[2])).second) << "series twice: " << l;
            char* end = nullptr;
            std::string value = m[5];
            strtod(value.c_str(), &end);
            // strtod stops at the first character it cannot use, so "12x" would leave end on the
            // x. The pattern has already ruled out an empty value.
            EXPECT_EQ('\0', *end) << l;
            if (types[name] == "counter") {
                EXPECT_EQ("_total", name.substr(name.size() - 6)) << l;
                EXPECT_GE(strtod(value.c_str(), nullptr), 0.0) << l;
            }
            (*samples)[name + std::string(m[2])] = value;
        } else {
            ADD_FAILURE() << "not a line of the format: " << l;
        }
    }
    // Catches a family that has HELP without TYPE or TYPE without HELP.
    EXPECT_EQ(helped, typed);
}

}  // namespace

TEST(Metrics, TextFollowsTheFormat)
{
    std::map<std::string, std::string> s;
    check_format(metrics_text(sample()), &s);
    EXPECT_EQ("12", s["pellitor_jobs_total{status=\"done\"}"]);
    EXPECT_EQ("2", s["pellitor_jobs_total{status=\"failed\"}"]);
    EXPECT_EQ("1", s["pellitor_jobs_total{status=\"retried\"}"]);
    EXPECT_EQ("3", s["pellitor_jobs_running"]);
    EXPECT_EQ("4", s["pellitor_queue_length"]);
    EXPECT_EQ("123456789012", s["pellitor_bytes_total"]);
    EXPECT_EQ(81.25, strtod(s["pellitor_encode_seconds_total"].c_str(), nullptr));
    EXPECT_EQ(1767000000.5, strtod(s["pellitor_last_check_timestamp_seconds"].c_str(), nullptr));
    EXPECT_EQ("1", s["pellitor_up"]);
    // Looking up a missing key adds it with an empty value, which its own comparison above
    // reports. A size of 9 after the nine lookups therefore means that the text has no further
    // series.
    EXPECT_EQ(9u, s.size());
    server_metrics down = sample();
    down.up = false;
    s.clear();
    check_format(metrics_text(down), &s);
    EXPECT_EQ("0", s["pellitor_up"]);
}

TEST(Metrics, WrittenWholeByRename)
{
    char name[] = "/tmp/metrics_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(name));
    std::string dir = name;
    std::string file = dir + "/pellitor.prom";
    ASSERT_EQ(0, write_metrics(file, sample()));
    struct stat first;
    ASSERT_EQ(0, stat(file.c_str(), &first));
    // A reader holding the old file keeps it whole: the new one is another file.
    std::ifstream held(file);
    server_metrics m = sample();
    m.done = 13;
    ASSERT_EQ(0, write_metrics(file, m));
    struct stat second;
    ASSERT_EQ(0, stat(file.c_str(), &second));
    // The open reader keeps the first inode in use, so its number cannot be given to the new file
    // by chance.
    EXPECT_NE(first.st_ino, second.st_ino);
    std::stringstream old_text;
    old_text << held.rdbuf();
    EXPECT_EQ(metrics_text(sample()), old_text.str());
    std::stringstream new_text;
    new_text << std::ifstream(file).rdbuf();
    EXPECT_EQ(metrics_text(m), new_text.str());
    // Nothing else is left in the folder.
    DIR* d = opendir(dir.c_str());
    // Hidden names count as well, so a temporary file left behind with a leading dot would be
    // found.
    int entries = 0;
    while (struct dirent* e = readdir(d))
        if (e->d_name[0] != '.' || (std::string(e->d_name) != "." && std::string(e->d_name) != "..")) entries++;
    closedir(d);
    EXPECT_EQ(1, entries);
    EXPECT_EQ(-1, write_metrics(dir + "/no/such/folder.prom", m));
    unlink(file.c_str());
    rmdir(dir.c_str());
}
