// Writes the stored form of the sample company and product from their
// readable sources: make_samples <data source folder> <output TML folder>.
// The profile classes write them, so secret fields are enciphered and the
// sections come in their stored order.
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "desktop/core/unitCompany.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitProduct.h"

namespace {

// The readable form: "[Section]" lines, plain "name=value" lines, ";" comments.
void ReadSource(const std::string& path, TOptionsList& general,
                const std::function<TOptionsList*(const std::string&)>& side) {
    std::ifstream in(path);
    if (!in) throw Exception("Cannot read " + path);
    TOptionsList* current = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            const std::string name = line.substr(1, line.size() - 2);
            current = name == "General" ? &general : side(name);
            if (!current) throw Exception("Unknown section " + name + " in " + path);
            continue;
        }
        const size_t eq = line.find('=');
        if (!current || eq == std::string::npos)
            throw Exception("Bad line in " + path + ": " + line);
        current->SetItems(line.substr(0, eq), line.substr(eq + 1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_samples <data folder> <output folder>\n");
        return 2;
    }
    const std::string src = argv[1], out = argv[2];
    try {
        NameSpace = std::make_unique<TMultiOptions>();
        AllFieldKeys = std::make_unique<TOptionsList>();
        NameSpace->LoadFromFile(src + "/NameSpace.dat");
        for (int s = 0; s < NameSpace->Count(); ++s)
            for (int i = 0; i < NameSpace->Items(s)->Count(); ++i)
                AllFieldKeys->Add(NameSpace->Items(s)->Get(i));
        ForceDirectories(out);

        TCompany company;
        ReadSource(src + "/src/Sample_Company.txt", company, [&](const std::string& name) {
            return FindSideList(company.SideLists(), name);
        });
        TProduct product;
        ReadSource(src + "/src/Sample_Product.txt", product, [&](const std::string& name) {
            return FindSideList(product.SideLists(), name);
        });
        // The stored forms are plain profile files; they are not secret to
        // their reader, but written like every profile file.
        if (!company.SaveToDATFile(out + "/Sample_Company.tml") ||
            !product.SaveToDATFile(out + "/Sample_Product.tml"))
            throw Exception("Cannot write to " + out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_samples: %s\n", e.what());
        return 1;
    }
    return 0;
}
