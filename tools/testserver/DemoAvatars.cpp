#include "tools/testserver/DemoAvatars.h"

#include <sstream>

#include "tools/testserver/DemoFiles.h"
#include "tools/testserver/DemoRwx.h"

namespace quelora::testserver::demo {

namespace {

using Point = Rwx::Point;

struct Colour {
    double r, g, b;
};

// How one figure looks: the colours of its parts and whether it wears a hat.
struct Look {
    Colour shirt, trousers, skin, hair, shoes;
    bool hat;
};

// Joint numbers the clumps carry as tags; animations name the same joints.
enum Joint : int {
    kPelvis = 1,
    kBack = 2,
    kNeck = 3,
    kHead = 4,
    kRightShoulder = 6,
    kRightElbow = 7,
    kLeftShoulder = 11,
    kLeftElbow = 12,
    kRightHip = 15,
    kRightKnee = 16,
    kRightAnkle = 17,
    kLeftHip = 19,
    kLeftKnee = 20,
    kLeftAnkle = 21,
};

// Proportions of the figure (world units; the user's avatar is about 0.18
// tall). It faces +z, its right side is -x and its feet stand at y 0.
constexpr double kPelvisHeight = 0.088;
constexpr double kTorsoHeight = 0.05;
constexpr double kShoulderX = 0.036;
constexpr double kHipX = 0.013;
constexpr double kThigh = 0.038;
constexpr double kShin = 0.034;
constexpr double kUpperArm = 0.028;
constexpr double kHalfFoot = 0.004;

void paint(Rwx& m, const Colour& c)
{
    m.material("", c.r, c.g, c.b);
}

// One arm below its shoulder joint: sleeve, forearm and hand; side is -1
// for the right arm and +1 for the left.
void arm(Rwx& m, const Look& look, int side)
{
    m.beginJoint(side < 0 ? kRightShoulder : kLeftShoulder, {side * kShoulderX, kTorsoHeight - 0.004, 0});
    paint(m, look.shirt);
    m.cuboid({-0.007, -kUpperArm, -0.007}, {0.007, 0.004, 0.007});
    m.beginJoint(side < 0 ? kRightElbow : kLeftElbow, {0, -kUpperArm, 0});
    m.cuboid({-0.006, -0.026, -0.006}, {0.006, 0, 0.006});
    paint(m, look.skin);
    m.cuboid({-0.005, -0.032, -0.005}, {0.005, -0.026, 0.005});
    m.endJoint().endJoint();
}

// One leg below its hip joint: thigh, shin and a shoe pointing forward.
void leg(Rwx& m, const Look& look, int side)
{
    m.beginJoint(side < 0 ? kRightHip : kLeftHip, {side * kHipX, -0.012, 0});
    paint(m, look.trousers);
    m.cuboid({-0.009, -kThigh, -0.009}, {0.009, 0, 0.009});
    m.beginJoint(side < 0 ? kRightKnee : kLeftKnee, {0, -kThigh, 0});
    m.cuboid({-0.008, -kShin, -0.008}, {0.008, 0, 0.008});
    m.beginJoint(side < 0 ? kRightAnkle : kLeftAnkle, {0, -kShin, 0});
    paint(m, look.shoes);
    m.cuboid({-0.009, -kHalfFoot, -0.008}, {0.009, kHalfFoot, 0.02});
    m.endJoint().endJoint().endJoint();
}

void head(Rwx& m, const Look& look)
{
    m.beginJoint(kNeck, {0, kTorsoHeight, 0});
    paint(m, look.skin);
    m.cuboid({-0.006, 0, -0.006}, {0.006, 0.006, 0.006});
    m.beginJoint(kHead, {0, 0.006, 0});
    m.cuboid({-0.014, 0, -0.014}, {0.014, 0.03, 0.014});
    m.cuboid({-0.003, 0.01, 0.014}, {0.003, 0.016, 0.019}); // nose
    m.material("", 0.1, 0.1, 0.15);
    m.cuboid({-0.01, 0.017, 0.014}, {-0.004, 0.021, 0.0148}); // eyes
    m.cuboid({0.004, 0.017, 0.014}, {0.01, 0.021, 0.0148});
    paint(m, look.hair);
    m.cuboid({-0.015, 0.024, -0.016}, {0.015, 0.033, 0.012});
    if (look.hat) {
        m.material("", 0.85, 0.75, 0.4);
        m.cuboid({-0.026, 0.031, -0.026}, {0.026, 0.034, 0.026});
        m.cuboid({-0.016, 0.034, -0.016}, {0.016, 0.05, 0.016});
    }
    m.endJoint().endJoint();
}

std::string figureModel(const Look& look)
{
    Rwx m;
    m.beginJoint(kPelvis, {0, kPelvisHeight, 0});
    paint(m, look.trousers);
    m.cuboid({-0.026, -0.012, -0.014}, {0.026, 0.012, 0.014});
    m.beginJoint(kBack, {0, 0.012, 0});
    paint(m, look.shirt);
    m.cuboid({-0.028, 0, -0.015}, {0.028, kTorsoHeight, 0.015});
    head(m, look);
    arm(m, look, -1);
    arm(m, look, +1);
    m.endJoint();
    leg(m, look, -1);
    leg(m, look, +1);
    m.endJoint();
    return m.text();
}

// ---- animations --------------------------------------------------------------

// One joint's keys, spread evenly over the animation (the last key repeats
// the first, so that the loop is seamless): a turn about one axis in
// degrees and, for the pelvis, a lift.
struct Track {
    const char* joint;
    Point axis;
    std::vector<double> degrees;
    std::vector<double> lifts = {};
};

constexpr Point kX{1, 0, 0};
constexpr Point kY{0, 1, 0};
constexpr Point kZ{0, 0, 1};

// The text form: a header, then per joint its name, its key count and one
// line per key (time in ms, axis, angle, translation).
std::string seqText(int durationMs, const std::vector<Track>& tracks)
{
    std::ostringstream out;
    out << "AWSQ version=1 limbs=" << tracks.size() << " duration=" << durationMs << "\n";
    for (const Track& track : tracks) {
        const size_t keys = track.degrees.size();
        out << track.joint << " frames=" << keys << "\n";
        for (size_t k = 0; k < keys; ++k) {
            const double lift = k < track.lifts.size() ? track.lifts[k] : 0.0;
            out << durationMs * static_cast<int>(k) / static_cast<int>(keys - 1) << " " << track.axis.x << " "
                << track.axis.y << " " << track.axis.z << " " << track.degrees[k] << " 0 " << lift << " 0\n";
        }
    }
    return out.str();
}

// A stride of legs and arms swinging in opposition; the pelvis, the root,
// comes first and only its lift is kept by the players.
std::string strideSeq(int durationMs, double swing, double knee, double elbow, double lean, double lift)
{
    return seqText(durationMs, {
                                   {"pelvis", kY, {4, 0, -4, 0, 4}, {0, lift, 0, lift, 0}},
                                   {"back", kX, {lean, lean, lean, lean, lean}},
                                   {"head", kX, {-2, 0, -2, 0, -2}},
                                   {"rthip", kX, {-swing, 0, swing, 0, -swing}},
                                   {"lfhip", kX, {swing, 0, -swing, 0, swing}},
                                   {"rtknee", kX, {5, 5, 10, knee, 5}},
                                   {"lfknee", kX, {10, knee, 5, 5, 10}},
                                   {"rtshoulder", kX, {swing * 0.8, 0, -swing * 0.8, 0, swing * 0.8}},
                                   {"lfshoulder", kX, {-swing * 0.8, 0, swing * 0.8, 0, -swing * 0.8}},
                                   {"rtelbow", kX, {elbow, elbow, elbow, elbow, elbow}},
                                   {"lfelbow", kX, {elbow, elbow, elbow, elbow, elbow}},
                               });
}

// Standing: breathing, arms hanging loose and a look to either side.
std::string idleSeq()
{
    return seqText(3000, {
                             {"pelvis", kY, {0, 0, 0, 0, 0, 0, 0}, {0, 0.001, 0, 0.001, 0, 0.001, 0}},
                             {"back", kX, {0, 2, 0, 2, 0, 2, 0}},
                             {"head", kY, {0, 0, 30, 30, -25, -25, 0}},
                             {"rtshoulder", kZ, {-4, -7, -4, -7, -4, -7, -4}},
                             {"lfshoulder", kZ, {4, 7, 4, 7, 4, 7, 4}},
                             {"rtelbow", kX, {-10, -10, -10, -10, -10, -10, -10}},
                             {"lfelbow", kX, {-10, -10, -10, -10, -10, -10, -10}},
                         });
}

// Standing and waving with the right hand raised.
std::string waveSeq()
{
    return seqText(3000, {
                             {"pelvis", kY, {0, 0, 0, 0, 0, 0, 0}, {0, 0.001, 0, 0.001, 0, 0.001, 0}},
                             {"back", kX, {0, 2, 0, 2, 0, 2, 0}},
                             {"head", kY, {0, 15, 15, 15, 15, 0, 0}},
                             {"rtshoulder", kZ, {-5, -150, -150, -150, -150, -5, -5}},
                             {"rtelbow", kZ, {0, 25, -25, 25, -25, 0, 0}},
                             {"lfshoulder", kZ, {4, 6, 4, 6, 4, 6, 4}},
                             {"lfelbow", kX, {-10, -10, -10, -10, -10, -10, -10}},
                         });
}

struct Avatar {
    const char* name;
    const char* model; // below models/, without ending
    const char* wait;
    Look look;
};

const Avatar kAvatars[] = {
    {"Villager",
     "villager",
     "idle",
     {{0.75, 0.2, 0.15}, {0.25, 0.3, 0.5}, {0.9, 0.72, 0.6}, {0.35, 0.22, 0.1}, {0.2, 0.15, 0.1}, false}},
    {"Gardener",
     "gardener",
     "wave",
     {{0.3, 0.6, 0.3}, {0.45, 0.35, 0.2}, {0.75, 0.55, 0.4}, {0.1, 0.1, 0.1}, {0.3, 0.2, 0.1}, true}},
};

// The figure shown while no list is known: grey, without animation.
constexpr Look kPlainLook{{0.6, 0.62, 0.66}, {0.4, 0.42, 0.46}, {0.8, 0.78, 0.75},
                          {0.3, 0.3, 0.3},   {0.2, 0.2, 0.2},   false};

std::string avatarList()
{
    std::ostringstream out;
    out << "# The demo village's avatars: jointed RWX figures played by SEQ animations.\n";
    out << "avatars:\n";
    for (const Avatar& a : kAvatars) {
        out << "  - name: " << a.name << "\n";
        out << "    model: " << a.model << ".rwx\n";
        out << "    implicitAnimations:\n";
        out << "      wait: " << a.wait << "\n";
        out << "      walk: walk\n";
        out << "      run: run\n";
        out << "      run2: run\n";
    }
    return out.str();
}

} // namespace

void writeAvatars(const std::string& folder)
{
    for (const char* sub : {"/avatars", "/models", "/seqs"})
        makeFolder(folder + sub);
    const auto archive = [](const std::string& path, const std::string& entry, const std::string& bytes) {
        writeFile(path, zipStored({{entry, bytes}}));
    };
    writeFile(folder + "/avatars/avatars.yml", avatarList());
    archive(folder + "/avatars/cy.zip", "cy.rwx", figureModel(kPlainLook));
    for (const Avatar& a : kAvatars)
        archive(folder + "/models/" + a.model + ".zip", std::string(a.model) + ".rwx", figureModel(a.look));
    const std::pair<const char*, std::string> seqs[] = {
        {"idle", idleSeq()},
        {"wave", waveSeq()},
        {"walk", strideSeq(1000, 25, 45, -15, 4, 0.004)},
        {"run", strideSeq(600, 40, 85, -70, 10, 0.008)},
    };
    for (const auto& [name, text] : seqs)
        archive(folder + "/seqs/" + name + ".zip", std::string(name) + ".seq", text);
}

std::vector<std::string> demoAvatarNames()
{
    std::vector<std::string> names;
    for (const Avatar& a : kAvatars)
        names.push_back(a.name);
    return names;
}

} // namespace quelora::testserver::demo
