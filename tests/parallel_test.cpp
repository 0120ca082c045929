// Parallel runs against runs on one worker: the same files, the same standard output, the same
// exit status, whatever the number of workers. Each comparison is repeated, since an ordering
// fault shows only in some runs.
#include "tests/e2e.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace fs = std::filesystem;

namespace {

constexpr int repetitions = 4;

using tree = std::map<std::string, bytes>; // file name -> content

tree files_in(const std::string &dir) {
    tree t;
    for (const fs::directory_entry &e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename() != fs::path(AR2BMP_PROGRAM).filename())
            t[e.path().filename().string()] = read_file(e.path().string());
    return t;
}

// A small archive of every kind of picture, different for each seed.
bytes varied_archive(std::uint32_t seed) {
    colours15 palette = test_colours(256, seed);
    palette[0] = 0x7FFF;
    bytes indices = test_bytes(2 * 5 * 4, seed + 1, 16);
    indices[0] = 1;
    bytes picture = picture_of(seed % 2 ? 8 : 4, palette, indices, 5, 4, false, seed % 3 == 0);
    colours15 pixels = test_colours(4 * (1 + seed % 5), seed + 2);
    std::vector<bytes> records = {container_of({picture, {0x42}, picture}),
                                  sixteen_bit_record(4, 1 + seed % 5, pixels), picture};
    return archive_of(records);
}

// How a scenario lays out its archives: in the workspace's data directory, or beside the
// program where archives can be named like the files it writes.
using layout = std::function<void(const workspace &)>;

struct comparison {
    run_result one;
    run_result many;
    tree one_files;
    tree many_files;
};

comparison compare_runs(const layout &lay, const std::vector<std::string> &inputs,
                        const std::string &jobs, const std::vector<std::string> &options = {}) {
    comparison c;
    for (int round = 0; round < 2; ++round) {
        workspace ws = make_workspace(round == 0 ? "one" : "many");
        lay(ws);
        std::vector<std::string> arguments = options;
        arguments.push_back("-j");
        arguments.push_back(round == 0 ? "1" : jobs);
        for (const std::string &input : inputs)
            arguments.push_back(input.rfind("bin/", 0) == 0 ? ws.bin + input.substr(4)
                                                            : ws.data + input);
        run_result r = run_tool(ws, arguments);
        // Texts name the workspace's own paths, as they stand and escaped for JSON; make them
        // comparable.
        std::string escaped;
        for (char ch : ws.root)
            escaped += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
        for (std::string *text : {&r.out, &r.err})
            for (const std::string &root : {ws.root, escaped})
                for (std::size_t at; (at = text->find(root)) != std::string::npos;)
                    text->replace(at, root.size(), "WS/");
        (round == 0 ? c.one : c.many) = r;
        (round == 0 ? c.one_files : c.many_files) = files_in(ws.bin);
    }
    return c;
}

TEST(Parallel, ManyArchivesGiveTheFilesAndOutputOfOneWorker) {
    layout lay = [](const workspace &ws) {
        for (std::uint32_t i = 0; i < 40; ++i)
            write_file(ws.data + "P" + std::to_string(i) + ".ARC", varied_archive(i));
    };
    for (int i = 0; i < repetitions; ++i) {
        comparison c = compare_runs(lay, {"*.ARC"}, "8");
        EXPECT_EQ(c.one.status, 0) << c.one.err;
        EXPECT_EQ(c.many.status, c.one.status);
        EXPECT_EQ(c.many.out, c.one.out);
        EXPECT_EQ(c.many.err, c.one.err);
        EXPECT_EQ(c.one_files.size(), 40u * 4);
        EXPECT_TRUE(c.many_files == c.one_files);
    }
}

// Archives whose files meet: the same base name (the later one wins), one base name a prefix
// of another (number 576 of "A" and number 64 of "A2" are both A240.BMP), the same archive
// named twice, and archives named like the bitmaps, lying beside the program, read before or
// after an earlier archive overwrites them.
TEST(Parallel, ArchivesWhoseFilesMeetAreWrittenInInputOrder) {
    layout lay = [](const workspace &ws) {
        write_file(ws.data + "A.AR2", varied_archive(1));
        write_file(ws.data + "A.ARC", varied_archive(2));
        write_file(ws.data + "a.arc", varied_archive(3));
        std::vector<bytes> many(580, sixteen_bit_record(1, 1, {0x1234}));
        many.push_back(sixteen_bit_record(2, 1, {0x0001, 0x0002}));
        write_file(ws.data + "A.BIG", archive_of(many));
        std::vector<bytes> some(64, sixteen_bit_record(1, 1, {0x4321}));
        some.push_back(sixteen_bit_record(1, 2, {0x7C00, 0x03E0}));
        write_file(ws.data + "A2.ARC", archive_of(some));
        write_file(ws.bin + "B.ARC", varied_archive(4));
        write_file(ws.bin + "B00.BMP", varied_archive(5)); // read as an archive, then replaced
        write_file(ws.bin + "C01.BMP", varied_archive(6)); // read after C.ARC replaced it
        write_file(ws.bin + "C.ARC", varied_archive(7));
    };
    for (int i = 0; i < repetitions; ++i) {
        comparison c = compare_runs(
            lay, {"A.*", "A2.ARC", "a.arc", "bin/B*", "A.AR2", "A.BIG", "bin/C.ARC", "bin/C01.BMP"},
            "8");
        EXPECT_EQ(c.one.status, 0) << c.one.err;
        EXPECT_EQ(c.many.out, c.one.out);
        EXPECT_EQ(c.many.err, c.one.err);
        EXPECT_TRUE(c.many_files == c.one_files);
        EXPECT_EQ(c.one_files.count("A240.BMP"), 1u);
    }
}

// A failure stops the run at the first failing archive in input order, as on one worker:
// the same standard output and status; bitmaps of archives before it are all there.
TEST(Parallel, FirstFailureInInputOrderEndsTheRun) {
    enum way { unopenable, uncreatable };
    for (way w : {unopenable, uncreatable}) {
        if (w == unopenable && !host.symlinks)
            continue;
        layout lay = [w](const workspace &ws) {
            for (std::uint32_t i = 0; i < 30; ++i) {
                std::string name = "F" + std::to_string(100 + i) + ".ARC";
                if (i == 11 && w == unopenable)
                    fs::create_symlink(ws.data + "gone", ws.data + name);
                else
                    write_file(ws.data + name, varied_archive(i));
            }
            if (w == uncreatable) {
                fs::create_directories(ws.bin + "F11102.BMP"); // in the way of a bitmap
                fs::create_directories(ws.bin + "F12001.BMP"); // a later failure
            }
        };
        for (int i = 0; i < repetitions; ++i) {
            comparison c = compare_runs(lay, {"*.ARC"}, "8");
            EXPECT_EQ(c.one.status, 1);
            EXPECT_EQ(c.many.status, 1);
            EXPECT_EQ(c.many.out, c.one.out);
            EXPECT_EQ(c.many.err, c.one.err);
            for (const auto &[name, content] : c.one_files)
                EXPECT_TRUE(c.many_files[name] == content) << name;
        }
    }
}

TEST(Parallel, ListingsAndPngsComeInInputOrder) {
    layout lay = [](const workspace &ws) {
        for (std::uint32_t i = 0; i < 25; ++i)
            write_file(ws.data + "L" + std::to_string(i) + ".ARC", varied_archive(i));
    };
    for (std::vector<std::string> options :
         {std::vector<std::string>{"--list"}, {"--list", "--json"}, {"-f", "png"}}) {
        comparison c = compare_runs(lay, {"*.ARC"}, "6", options);
        EXPECT_EQ(c.one.status, 0) << c.one.err;
        EXPECT_EQ(c.many.out, c.one.out) << options.back();
        EXPECT_TRUE(c.many_files == c.one_files) << options.back();
    }
}

} // namespace
