// A small proc file system in a new temporary folder, removed at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zrpal_test {

class proc_tree {
public:
    proc_tree()
    {
        char pattern[] = "/tmp/zrpal-proc-XXXXXX";
        root_          = ::mkdtemp(pattern);
    }
    ~proc_tree()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    proc_tree(const proc_tree&)            = delete;
    proc_tree& operator=(const proc_tree&) = delete;

    // Writes `text` into `path` below the root, making its folders.
    void write(const std::string& path, const std::string& text) const
    {
        const std::filesystem::path full = root_ + "/" + path;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream(full) << text;
    }
    const char* root() const { return root_.c_str(); }

private:
    std::string root_;
};

} // namespace zrpal_test
