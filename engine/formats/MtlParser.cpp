/*
 * Collects material definitions from line-based text into a map keyed by name, and merges several
 * libraries into one such map. load() splits the text and parseLine() acts on the first word of a
 * line, writing into the material that current points at. A "newmtl" line moves that pointer, so
 * line order decides where a value lands. Map lines pass through mapFileName(), which removes
 * options by a table before the name is stored. collectMaterials() uses a fresh parser per
 * library, so one library's current material does not reach the next.
 */
#include "engine/formats/MtlParser.h"

#include "engine/formats/ObjText.h"
#include "engine/formats/RwxLineScanner.h"

namespace zk::engine {

namespace {

using zkmodelio::detail::RwxLineScanner;

// Map options and how many arguments they take (numbers may be 1 to 3).
struct MapOption {
    std::string_view name;
    // Arguments up to this count are taken whatever they look like; further ones, up to
    // maxArguments, must read as numbers.
    int minArguments;
    int maxArguments;
};
constexpr MapOption kMapOptions[] = {
    {"-blendu", 1, 1},  {"-blendv", 1, 1}, {"-boost", 1, 1},  {"-mm", 2, 2},    {"-o", 1, 3},
    {"-s", 1, 3},       {"-t", 1, 3},      {"-texres", 1, 1}, {"-clamp", 1, 1}, {"-bm", 1, 1},
    {"-imfchan", 1, 1}, {"-type", 1, 1},   {"-cc", 1, 1},
};

bool isNumberWord(std::string_view word)
{
    RwxLineScanner scanner(word);
    scanner.readFloat();
    return !scanner.failed();
}

// Skips blanks and then one word, returning the rest.
std::string_view afterWord(std::string_view text, std::string_view& word)
{
    // Both results are views into text, so nothing is copied. When only blanks are left, word is
    // empty, which callers use as the end mark.
    std::size_t p = 0;
    while (p < text.size() && objtext::isSpace(text[p]))
        ++p;
    const std::size_t start = p;
    while (p < text.size() && !objtext::isSpace(text[p]))
        ++p;
    word = text.substr(start, p - start);
    return text.substr(p);
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && objtext::isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && objtext::isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

bool readVector3(RwxLineScanner& scanner, glm::vec3& out)
{
    // Reads into a local first, so a line with too few numbers, such as "kd 0.5 0.5", leaves the
    // earlier colour whole instead of half replaced.
    glm::vec3 value;
    value.x = scanner.readFloat();
    value.y = scanner.readFloat();
    value.z = scanner.readFloat();
    if (scanner.failed())
        return false;
    out = value;
    return true;
}

bool readFloat(RwxLineScanner& scanner, float& out)
{
    const float value = scanner.readFloat();
    if (scanner.failed())
        return false;
    out = value;
    return true;
}

// The string a map keyword stores into; null for map keywords not kept.
std::string* mapTarget(std::string_view keyword, MTLMaterial& material)
{
    using objtext::keywordIs;
    if (keywordIs(keyword, "map_kd"))
        return &material.diffuseMap;
    if (keywordIs(keyword, "map_ka"))
        return &material.ambientMap;
    if (keywordIs(keyword, "map_ks"))
        return &material.specularMap;
    if (keywordIs(keyword, "map_ns"))
        return &material.shininessMap;
    if (keywordIs(keyword, "map_d"))
        return &material.opacityMap;
    if (keywordIs(keyword, "map_bump"))
        return &material.bumpMap;
    if (keywordIs(keyword, "norm"))
        return &material.normalMap;
    return nullptr;
}

// Wider than mapTarget(): an unlisted "map_" keyword passes here, gets a null target there and is
// ignored.
bool isMapKeyword(std::string_view keyword)
{
    constexpr std::string_view kPrefix = "map_";
    return (keyword.size() >= kPrefix.size() && objtext::keywordIs(keyword.substr(0, kPrefix.size()), kPrefix)) ||
           objtext::keywordIs(keyword, "norm");
}

} // namespace

void MTLParser::stripComment(std::string& line)
{
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos)
        line.erase(hash);
}

std::string_view MTLParser::mapFileName(std::string_view arguments)
{
    std::string_view rest = arguments;
    for (;;) {
        std::string_view word;
        const std::string_view after = afterWord(rest, word);
        // The first word that is not an option starts the file name. Breaking before rest moves
        // keeps that word and the blanks inside the name: "-clamp on my wood.png" gives "my
        // wood.png".
        if (word.size() < 2 || word.front() != '-')
            break;
        // An option: the word and its arguments go.
        rest = after;
        const MapOption* option = nullptr;
        for (const MapOption& known : kMapOptions)
            if (objtext::keywordIs(word, known.name))
                option = &known;
        // An unknown option loses just its own word, since its argument count is not known; the
        // next word is examined afresh.
        if (!option)
            continue;
        for (int i = 0; i < option->maxArguments; ++i) {
            std::string_view argument;
            const std::string_view next = afterWord(rest, argument);
            // For "-o 0.5 0.5 a.png" the first number is taken unconditionally and the second
            // because it reads as a number; "a.png" does not, so it stays in rest as the name.
            if (argument.empty() || (i >= option->minArguments && !isNumberWord(argument)))
                break;
            rest = next;
        }
    }
    return trimmed(rest);
}

bool MTLParser::load(std::istream& input)
{
    // The lines are views into this string, so it has to live until the inner load() returns; what
    // is kept is copied into the materials.
    const std::string text = objtext::readAll(input);
    return load(std::string_view(text));
}

bool MTLParser::load(std::string_view text)
{
    MTLMaterial scratch; // lines before the first "newmtl" change it and it is dropped
    MTLMaterial* current = &scratch;
    objtext::forEachLine(text, [&](std::string_view line, unsigned int) {
        line = objtext::withoutComment(line);
        if (!line.empty())
            parseLine(line, current, scratch);
    });
    return true;
}

void MTLParser::parseLine(std::string_view line, MTLMaterial*& current, MTLMaterial&)
{
    RwxLineScanner scanner(line);
    std::string_view keyword;
    if (!scanner.word(keyword))
        return;
    using objtext::keywordIs;
    // Bound before a "newmtl" line moves current, so the new material takes effect from the next
    // line on.
    MTLMaterial& material = *current;
    if (keywordIs(keyword, "newmtl")) {
        // Without a word the name is empty, as a stream read leaves it; OBJ
        // groups without "usemtl" then find that material.
        std::string_view name;
        scanner.word(name);
        // Map nodes do not move when others are inserted, so current stays valid. A repeated name
        // reopens the existing material with the values it already has, and later lines change
        // those.
        current = &materials_.try_emplace(std::string(name)).first->second;
    } else if (keywordIs(keyword, "kd")) {
        readVector3(scanner, material.diffuse);
    } else if (keywordIs(keyword, "ka")) {
        readVector3(scanner, material.ambient);
    } else if (keywordIs(keyword, "ks")) {
        readVector3(scanner, material.specular);
    } else if (keywordIs(keyword, "d")) {
        readFloat(scanner, material.opacity);
    } else if (keywordIs(keyword, "tr")) {
        float transparency = 0.0f;
        // Shares one field with "d", so the later of the two lines wins. A "tr" of 0.25 stores an
        // opacity of 0.75.
        if (readFloat(scanner, transparency))
            material.opacity = 1.0f - transparency;
    } else if (keywordIs(keyword, "ns")) {
        readFloat(scanner, material.shininess);
    } else if (keywordIs(keyword, "illum")) {
        const int model = scanner.readInt();
        if (!scanner.failed())
            material.illuminationModel = model;
    } else if (isMapKeyword(keyword)) {
        if (std::string* target = mapTarget(keyword, material)) {
            // keyword is a view into line, so the pointer difference is the offset just past it: 6
            // for "map_Kd a.png".
            const std::size_t rest = static_cast<std::size_t>(keyword.data() + keyword.size() - line.data());
            target->assign(mapFileName(line.substr(rest)));
        }
    }
}

std::map<std::string, MTLMaterial> collectMaterials(const std::vector<std::string>& libraries,
                                                    const MTLLibraryOpener& open)
{
    constexpr std::string_view kHerePrefix = "./";
    std::map<std::string, MTLMaterial> materials;
    for (const std::string& library : libraries) {
        // One "./" is removed at most, and only at the start of the name.
        const std::string name = library.rfind(kHerePrefix, 0) == 0 ? library.substr(kHerePrefix.size()) : library;
        const std::unique_ptr<std::istream> text = open(name);
        if (!text)
            continue;
        MTLParser parser;
        parser.load(*text);
        // insert keeps a name already taken by an earlier library.
        materials.insert(parser.materials().begin(), parser.materials().end());
    }
    return materials;
}

} // namespace zk::engine
