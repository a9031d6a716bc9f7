/*
 * Joins the runs of a shown text into one plain string and lays a background and a foreground
 * attribute over each badge's stretch of it.
 */
#include "foundation/names/BadgeDrawing.h"

#include "foundation/names/Badges.h"

namespace zk {
namespace {

constexpr double kPangoColourScale = 65535.0;

guint16 pangoComponent(double value)
{
    // Adding 0.5 rounds, as the cast truncates; 1.0 still gives 65535 and fits.
    return static_cast<guint16>(value * kPangoColourScale + 0.5);
}

void insertBadge(PangoAttrList* list, guint begin, guint end)
{
    PangoAttribute* attributes[] = {
        pango_attr_background_new(pangoComponent(kBadgeBackground.red), pangoComponent(kBadgeBackground.green),
                                  pangoComponent(kBadgeBackground.blue)),
        pango_attr_foreground_new(pangoComponent(kBadgeForeground.red), pangoComponent(kBadgeForeground.green),
                                  pangoComponent(kBadgeForeground.blue)),
    };
    for (PangoAttribute* attribute : attributes) {
        // Pango counts in bytes of the UTF-8 text, end excluded; a new attribute would otherwise
        // cover the whole text.
        attribute->start_index = begin;
        attribute->end_index = end;
        // The list takes ownership of the attribute, so it is not freed here.
        pango_attr_list_insert(list, attribute);
    }
}

} // namespace

BadgedText badgedText(std::string_view shown)
{
    BadgedText drawn{{}, PangoAttributes(pango_attr_list_new())};
    for (const ShownRun& run : shownRuns(shown)) {
        const auto begin = static_cast<guint>(drawn.plain.size());
        drawn.plain.append(run.text);
        if (run.badge)
            insertBadge(drawn.attributes.get(), begin, static_cast<guint>(drawn.plain.size()));
    }
    return drawn;
}

} // namespace zk
