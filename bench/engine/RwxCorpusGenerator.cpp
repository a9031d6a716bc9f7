/*
 * Builds random RWX model texts that are reproducible from a seed. generateCorpus draws a shape
 * count for each model, then gives a fresh ModelWriter its own seed. The writer puts prototypes
 * first, then an outer clump filled with random clumps until the shape count is met. Every random
 * choice in a model comes from one engine, so adding, dropping or reordering a draw changes the
 * rest of that model's text.
 */
#include "bench/engine/RwxCorpusGenerator.h"

#include <cmath>
#include <cstdio>
#include <random>

namespace rwxbench {

namespace {

class ModelWriter {
public:
    explicit ModelWriter(std::uint32_t seed) : random_(seed) {}

    // The text is reset on each call but the random engine is not, so a second call on the same
    // writer carries on the sequence and gives a different model.
    std::string model(int shapes)
    {
        text_.clear();
        line("modelbegin");
        const int prototypes = pick(0, 3);
        for (int p = 0; p < prototypes; ++p)
            prototype(p);
        line("clumpbegin");
        int placed = 0;
        // This ends because clump is given a budget of at least 1 here and then uses between 1 and
        // that many shapes. With shapes at 0 or below the outer clump stays empty.
        while (placed < shapes)
            placed += clump(1, shapes - placed, prototypes);
        line("clumpend");
        line("modelend");
        return text_;
    }

private:
    // Both bounds are included, and low must not exceed high.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    float real(float low, float high) { return std::uniform_real_distribution<float>(low, high)(random_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

    void line(const char* text)
    {
        text_ += text;
        text_ += '\n';
    }

    template <typename... Args>
    void format(const char* pattern, Args... args)
    {
        // snprintf cuts off anything beyond 255 characters, so a longer pattern would lose its
        // tail without notice.
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, pattern, args...);
        line(buffer);
    }

    void material()
    {
        format("color %.3f %.3f %.3f", real(0, 1), real(0, 1), real(0, 1));
        if (chance(0.5))
            format("surface %.2f %.2f %.2f", real(0.1f, 0.5f), real(0.4f, 0.9f), real(0, 0.3f));
        if (chance(0.6)) {
            if (chance(0.2))
                format("texture tex%02d mask mask%02d", pick(0, 40), pick(0, 10));
            else
                format("texture tex%02d", pick(0, 40));
        } else {
            line("texture null");
        }
        if (chance(0.1))
            format("opacity %.2f", real(0.3f, 0.9f));
        else
            line("opacity 1");
        line(chance(0.3) ? "lightsampling vertex" : "lightsampling facet");
        line(chance(0.1) ? "materialmode double" : "materialmode none");
    }

    void transform()
    {
        if (chance(0.7))
            format("translate %.3f %.3f %.3f", real(-2, 2), real(0, 3), real(-2, 2));
        // The y part of the axis is fixed at 1, so the axis can't be all zero whatever the x and z
        // draws give.
        if (chance(0.5))
            format("rotate %d %d %d %.1f", pick(0, 1), 1, pick(0, 1), real(0, 360));
        if (chance(0.3))
            format("scale %.3f %.3f %.3f", real(0.5f, 2), real(0.5f, 2), real(0.5f, 2));
    }

    void vertex(float x, float y, float z, float u, float v, bool prelit)
    {
        if (prelit)
            format("vertex %.4f %.4f %.4f uv %.4f %.4f prelight %.3f %.3f %.3f", x, y, z, u, v, real(0, 1), real(0, 1),
                   real(0, 1));
        else
            format("vertex %.4f %.4f %.4f uv %.4f %.4f", x, y, z, u, v);
    }

    // Shapes add vertices numbered from first + 1 in the current clump.
    int box(int first, bool prelit)
    {
        const float sx = real(0.05f, 1), sy = real(0.05f, 1), sz = real(0.05f, 1);
        // The bits of i choose the signs of x, y and z. For example i = 5 (binary 101) gives (sx,
        // -sy, sz), which is vertex first + 6.
        for (int i = 0; i < 8; ++i)
            vertex((i & 1) ? sx : -sx, (i & 2) ? sy : -sy, (i & 4) ? sz : -sz, (i & 1) ? 1.0f : 0.0f,
                   (i & 2) ? 0.0f : 1.0f, prelit);
        // Corner numbers are 1-based, so first is added without a further 1. Each face is wound
        // counter-clockwise seen from outside: 1 3 4 2 is the side at -sz.
        static const int faces[6][4] = {{1, 3, 4, 2}, {5, 6, 8, 7}, {1, 2, 6, 5},
                                        {3, 7, 8, 4}, {1, 5, 7, 3}, {2, 4, 8, 6}};
        for (const auto& f : faces) {
            if (chance(0.15))
                format("quad %d %d %d %d tag %d", first + f[0], first + f[1], first + f[2], first + f[3],
                       chance(0.5) ? 100 : 200);
            else
                format("quad %d %d %d %d", first + f[0], first + f[1], first + f[2], first + f[3]);
        }
        return 8;
    }

    int prism(int first, bool prelit)
    {
        const int sides = pick(5, 16);
        const float radius = real(0.05f, 1), height = real(0.1f, 2);
        for (int i = 0; i < sides; ++i) {
            const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(sides);
            const float u = static_cast<float>(i) / static_cast<float>(sides);
            vertex(radius * std::cos(a), 0, radius * std::sin(a), u, 1, prelit);
            vertex(radius * std::cos(a), height, radius * std::sin(a), u, 0, prelit);
        }
        for (int i = 0; i < sides; ++i) {
            // Each side owns two vertices, bottom then top, so a + 1 lies above a. The modulo
            // joins the last side to the first: with first = 0 and 5 sides, i = 4 gives a = 9 and
            // b = 1, hence quad 9 10 2 1.
            const int a = first + 2 * i + 1, b = first + 2 * ((i + 1) % sides) + 1;
            if (chance(0.5))
                format("quad %d %d %d %d", a, a + 1, b + 1, b);
            else {
                // The same quad, split along the diagonal from a to b + 1.
                format("triangle %d %d %d", a, a + 1, b + 1);
                format("triangle %d %d %d", a, b + 1, b);
            }
        }
        // The two caps, bottom facing down and top facing up.
        for (int top = 0; top < 2; ++top) {
            // Appended piece by piece because the number of indices varies with sides, which a
            // fixed format pattern can't express.
            text_ += "polygon ";
            text_ += std::to_string(sides);
            for (int k = 0; k < sides; ++k) {
                const int i = top ? k : sides - 1 - k;
                text_ += ' ';
                text_ += std::to_string(first + 2 * i + 1 + top);
            }
            text_ += '\n';
        }
        return 2 * sides;
    }

    int grid(int first, bool prelit)
    {
        const int n = pick(4, 16);
        for (int z = 0; z <= n; ++z)
            for (int x = 0; x <= n; ++x)
                vertex(static_cast<float>(x) * 0.25f, real(0, 0.01f), static_cast<float>(z) * 0.25f,
                       static_cast<float>(x) / static_cast<float>(n), static_cast<float>(z) / static_cast<float>(n),
                       prelit);
        for (int z = 0; z < n; ++z)
            for (int x = 0; x < n; ++x) {
                // A row holds n + 1 vertices, so a + n + 1 is the neighbour in the next row. With
                // n = 4, first = 0, z = 1 and x = 2, a is 8 and the quad is 8 13 14 9.
                const int a = first + z * (n + 1) + x + 1;
                format("quad %d %d %d %d", a, a + n + 1, a + n + 2, a + 1);
            }
        return (n + 1) * (n + 1);
    }

    int shape(int first, bool prelit)
    {
        // Half the draws give a box, a third a prism and a sixth a grid.
        switch (pick(0, 5)) {
        case 0:
        case 1:
        case 2:
            return box(first, prelit);
        case 3:
        case 4:
            return prism(first, prelit);
        default:
            return grid(first, prelit);
        }
    }

    void prototype(int index)
    {
        format("protobegin part%d", index);
        if (chance(0.5))
            format("tag %d", pick(1, 300));
        material();
        int vertices = 0;
        // Vertex numbering starts at 0 in each prototype, and the second shape continues after the
        // vertices of the first.
        for (int s = pick(1, 2); s > 0; --s)
            vertices += shape(vertices, false);
        line("protoend");
    }

    // One clump with some shapes and maybe children; returns the shapes used.
    int clump(int depth, int budget, int prototypes)
    {
        line("clumpbegin");
        transform();
        if (chance(0.3))
            format("tag %d", pick(1, 81));
        // Drawn once per clump, so its shapes either all have prelight colours or all lack them.
        const bool prelit = chance(0.2);
        int used = 0;
        int vertices = 0;
        for (int s = std::min(budget, pick(1, 4)); s > 0; --s) {
            if (chance(0.5))
                material();
            line("transformbegin");
            transform();
            vertices += shape(vertices, prelit);
            line("transformend");
            ++used;
        }
        // Without prototypes pick would get the invalid range 0 to -1. Instances count neither
        // towards the shape budget nor towards the vertex numbering.
        if (prototypes > 0) {
            for (int i = pick(0, 3); i > 0; --i) {
                line("transformbegin");
                transform();
                format("protoinstance part%d", pick(0, prototypes - 1));
                line("transformend");
            }
        }
        // Children get only what is left of the budget, at least 1, and number their own vertices
        // from the start. Top-level calls pass depth 1, so nesting stops at 4.
        while (depth < 4 && used < budget && chance(0.4))
            used += clump(depth + 1, budget - used, prototypes);
        line("clumpend");
        return used;
    }

    std::mt19937 random_;
    std::string text_;
};

} // namespace

std::vector<std::string> generateCorpus(int count, std::uint32_t seed)
{
    // Shape counts come from an engine separate from the writers', so changing what a writer draws
    // leaves the sizes of all models as they were.
    std::mt19937 sizes(seed);
    std::vector<std::string> corpus;
    // count must not be negative: the cast would turn it into a huge size and reserve would throw.
    corpus.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Mostly small props, some buildings, a few large scenes.
        const double roll = std::uniform_real_distribution<double>(0, 1)(sizes);
        // The three ranges are 1 to 8, 10 to 49 and 60 to 199 shapes. A roll of 0.95, for
        // instance, falls in the last.
        const int shapes = roll < 0.6    ? 1 + static_cast<int>(sizes() % 8)
                           : roll < 0.92 ? 10 + static_cast<int>(sizes() % 40)
                                         : 60 + static_cast<int>(sizes() % 140);
        // The unsigned product wraps around harmlessly. As the seed depends on the index and not
        // on count, a larger corpus begins with the same models as a smaller one.
        ModelWriter writer(seed * 7919u + static_cast<std::uint32_t>(i));
        corpus.push_back(writer.model(shapes));
    }
    return corpus;
}

} // namespace rwxbench
