// Stands in for the launcher in the updater's tests: each start appends its
// arguments (tab-separated, one line) to "launcher-starts.txt" beside the program
// and ends. No Qt, so that it is small enough for a tiny launcher folder.
#include <fstream>
#include <string>

int main(int argc, char **argv)
{
    const std::string self = argc > 0 ? argv[0] : "";
    const std::string::size_type slash = self.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    std::ofstream out(dir + "/launcher-starts.txt", std::ios::app);
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            out << '\t';
        out << argv[i];
    }
    out << '\n';
    out.flush();
    return out ? 0 : 1;
}
