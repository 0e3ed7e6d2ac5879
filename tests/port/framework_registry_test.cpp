// The media framework's context, class registry, built-in classes and direction helpers.
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "port/framework/control.h"
#include "port/framework/framework.h"
#include "port/framework/output_node.h"

namespace {

// An id of the tests' own, so that registering and removing it doesn't touch a built-in class.
constexpr fourcc_t kMarker = FOURCC('K', 'X', 'T', 'M');

// Counts the calls of a registered class's create and delete functions.
std::atomic<int> g_created{0};
std::atomic<int> g_deleted{0};
// While set, CreateMarker fails before it counts or fills in anything, so g_created holds
// successful creations alone.
std::atomic<bool> g_failCreate{false};

// Answers 0 whatever it is given. A test can call it through a node to see that the node still
// carries the function stored at its creation.
int AcceptAll(FrameworkNode*, int, const void*, int)
{
    return 0;
}

// A non-zero result tells the framework that nothing was made. The function fills an object the
// framework has already allocated, and doesn't write classId; that is the framework's part.
int CreateMarker(FrameworkNode* object)
{
    if (g_failCreate)
        return -1;
    ++g_created;
    object->Get = nullptr;
    object->Set = &AcceptAll;
    return 0;
}

// Counts and frees nothing: the object's memory stays the framework's business.
void DeleteMarker(FrameworkNode*)
{
    ++g_deleted;
}

class FrameworkRegistryTest : public ::testing::Test {
protected:
    // The counters are globals and keep their values between tests, and the tests compare exact
    // totals, so each one has to start from zero.
    void SetUp() override
    {
        g_created = 0;
        g_deleted = 0;
        g_failCreate = false;
    }
    // Runs even if a test has already removed the class or failed to register it, since removing
    // an unknown class does nothing.
    void TearDown() override { NodeUnRegisterClass(kMarker); }

    // Ties the id to the counting functions. It is a member, so it lives through the whole test
    // and the TearDown.
    const NodeDef marker{0x03000010, kMarker, NODE_CLASS, 0x2969, &CreateMarker, &DeleteMarker};
};

TEST_F(FrameworkRegistryTest, RegisteredClassHasOneObjectUntilUnregistered)
{
    ASSERT_EQ(NodeRegisterClass(&marker), ERR_NONE);
    FrameworkNode* object = NodeEnumObject(nullptr, kMarker);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->classId, kMarker);
    // Get stays null as CreateMarker left it: the framework doesn't put a default in its place.
    EXPECT_EQ(object->Get, nullptr);
    EXPECT_EQ(object->Set(object, 101, nullptr, 0), 0);
    EXPECT_EQ(NodeEnumObject(nullptr, kMarker), object);

    // Registering again keeps the object.
    ASSERT_EQ(NodeRegisterClass(&marker), ERR_NONE);
    EXPECT_EQ(NodeEnumObject(nullptr, kMarker), object);
    // Still one creation after two registrations, so the second neither replaced the object nor
    // made another.
    EXPECT_EQ(g_created, 1);

    NodeUnRegisterClass(kMarker);
    // Removing the class deletes the object that registering it had made.
    EXPECT_EQ(g_deleted, 1);
    EXPECT_EQ(NodeEnumObject(nullptr, kMarker), nullptr);
    NodeUnRegisterClass(kMarker);  // twice is harmless
    EXPECT_EQ(g_deleted, 1);
}

TEST_F(FrameworkRegistryTest, NodesOfARegisteredClassAreMadeAndDeletedThroughItsFunctions)
{
    ASSERT_EQ(NodeRegisterClass(&marker), ERR_NONE);
    FrameworkNode* first = NodeCreate(kMarker);
    FrameworkNode* second = NodeCreate(kMarker);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(g_created, 3);  // the class object and two nodes

    NodeDelete(first);
    EXPECT_EQ(g_deleted, 1);
    // The pointer is stale here and is compared, not followed: the framework has to look it up
    // among its live nodes before touching it. The count below shows that the delete function
    // wasn't called again.
    NodeDelete(first);  // no longer a node: ignored
    NodeDelete(nullptr);
    EXPECT_EQ(g_deleted, 1);

    // A node outlives its class's registration.
    NodeUnRegisterClass(kMarker);
    // The first node and the class object make two. The second node isn't deleted along with its
    // class.
    EXPECT_EQ(g_deleted, 2);
    EXPECT_EQ(second->Set(second, 1, nullptr, 0), 0);
    NodeDelete(second);
    // The node's deletion still goes through DeleteMarker although the class is gone, so a node
    // has to keep what it needs for that by itself.
    EXPECT_EQ(g_deleted, 3);
}

TEST_F(FrameworkRegistryTest, AFailingCreateFunctionMakesNothing)
{
    g_failCreate = true;
    EXPECT_NE(NodeRegisterClass(&marker), ERR_NONE);
    // A failed registration leaves no class behind, and the same definition can be registered
    // again afterwards.
    EXPECT_EQ(NodeEnumObject(nullptr, kMarker), nullptr);
    g_failCreate = false;
    ASSERT_EQ(NodeRegisterClass(&marker), ERR_NONE);
    // Set after the class object was made, so that now the creation of a node fails and not the
    // registration.
    g_failCreate = true;
    EXPECT_EQ(NodeCreate(kMarker), nullptr);
    EXPECT_EQ(g_deleted, 0);  // nothing half made is deleted
}

TEST(FrameworkBuiltinClasses, OutputNodesExistAndOnlyDrawLacksCapability)
{
    struct Case {
        const char* name;
        fourcc_t classId;
        // The expectation under the default setting, with no call to SetDrawNodeCapability before
        // it.
        bool capable;
    };
    const Case cases[] = {
        {"RAWD", FourCC("RAWD"), true},
        {"GDI_", FourCC("GDI_"), true},
        {"GAPI", FourCC("GAPI"), true},
        {"DRAW", FourCC("DRAW"), false},
    };
    for (const Case& c : cases) {
        FrameworkNode* created = NodeCreate(c.classId);
        ASSERT_NE(created, nullptr) << c.name;
        EXPECT_EQ(created->classId, c.classId) << c.name;
        ASSERT_NE(created->Get, nullptr) << c.name;
        ASSERT_NE(created->Set, nullptr) << c.name;
        EXPECT_EQ(static_cast<OutputNode*>(created)->capability != 0, c.capable) << c.name;
        OutputBlitFn blit = nullptr;
        EXPECT_EQ(created->Get(created, OUTPUT_BLIT, &blit, sizeof(blit)), ERR_NONE) << c.name;
        EXPECT_NE(blit, nullptr) << c.name;
        // Built-in classes also have a class object to be found, without anyone registering them
        // first.
        EXPECT_NE(NodeEnumObject(nullptr, c.classId), nullptr) << c.name;
        NodeDelete(created);
    }

    port::framework::SetDrawNodeCapability(1);
    FrameworkNode* draw = NodeCreate(FourCC("DRAW"));
    // Reset before the check: the node took its capability when it was created, and the later
    // change doesn't reach it.
    port::framework::SetDrawNodeCapability(0);
    ASSERT_NE(draw, nullptr);
    EXPECT_NE(static_cast<OutputNode*>(draw)->capability, 0);
    NodeDelete(draw);

    EXPECT_EQ(NodeCreate(FourCC("DIVX")), nullptr);  // no decoder nodes ship
    EXPECT_EQ(NodeCreate(0), nullptr);
    EXPECT_EQ(NodeEnumObject(nullptr, FourCC("AVC_")), nullptr);
}

TEST(FrameworkBuiltinClasses, PictureOutputNodeCarriesTheProgramsFields)
{
    FrameworkNode* created = NodeCreate(FourCC("SIDC"));
    ASSERT_NE(created, nullptr);
    auto* output = static_cast<PictureOutputNode*>(created);
    EXPECT_EQ(output->frameCallback, nullptr);
    EXPECT_EQ(output->lumaPitch, 0);
    // Written straight into the field and read back through Get, which shows that both reach the
    // same value.
    output->lumaPitch = 352;
    std::int32_t pitch = 0;
    EXPECT_EQ(created->Get(created, PICTURE_OUTPUT_PITCH, &pitch, sizeof(pitch)), ERR_NONE);
    EXPECT_EQ(pitch, 352);
    NodeDelete(created);
}

TEST(FrameworkContextTest, LivesFromInitToDoneAndTellsWhetherNodesDecode)
{
    // Needs a clean start: a context left open by another test would fail here.
    ASSERT_EQ(Context(), nullptr);
    ASSERT_NE(Context_Init("TEST", "1", 3, nullptr, 2), 0);
    FrameworkContext* context = Context();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->nodeDecoding, 0);
    EXPECT_EQ(context->avcFlag, 2);
    // Passes 0 where the first call passed 2, and succeeds without making a second context.
    EXPECT_NE(Context_Init("TEST", "1", 3, nullptr, 0), 0);  // again: the same context
    EXPECT_EQ(Context(), context);

    // A made-up handle, which is stored and compared but not used as a window.
    const auto window = reinterpret_cast<HWND>(std::uintptr_t{0x42});
    Context_Wnd(window);
    EXPECT_EQ(context->window, window);
    EXPECT_EQ(port::framework::ContextWindow(), window);
    Context_Wnd(nullptr);
    Context_Done();
    EXPECT_EQ(Context(), nullptr);
    EXPECT_EQ(port::framework::ContextWindow(), nullptr);

    // With a decoder class for H.264 registered, nodes decode.
    const NodeDef avc{0x03000010, FourCC("AVC_"), NODE_CLASS, 0, nullptr, nullptr};
    // Registered before the context is started, with null create and delete functions, which
    // registration accepts. The earlier context, started without this class, had nodeDecoding 0.
    ASSERT_EQ(NodeRegisterClass(&avc), ERR_NONE);
    ASSERT_NE(Context_Init("TEST", "1", 3, nullptr, 0), 0);
    EXPECT_EQ(Context()->nodeDecoding, 1);
    Context_Done();
    // The class would otherwise stay registered for the whole process and change what the other
    // tests find.
    NodeUnRegisterClass(FourCC("AVC_"));
}

TEST(FrameworkDirections, CombineAsTurnsAndMirrors)
{
    // Mirroring both ways is the same as half a turn, so there is no separate code for it.
    constexpr int kTurn180 = DIR_MIRRORLEFTRIGHT | DIR_MIRRORUPDOWN;
    struct Case {
        int outer, middle, inner, expected;
    };
    // The three directions add up as turns: 90 + 90 + 90 gives 270, and 90 + 270 comes back to 0.
    // A swap or a mirroring applied twice cancels itself.
    const Case cases[] = {
        {0, 0, 0, 0},
        {0, 0, DIR_ROTATE_90, DIR_ROTATE_90},
        {DIR_ROTATE_90, 0, 0, DIR_ROTATE_90},
        {DIR_ROTATE_90, 0, DIR_ROTATE_90, kTurn180},
        {DIR_ROTATE_270, 0, DIR_ROTATE_270, kTurn180},
        {DIR_ROTATE_90, 0, DIR_ROTATE_270, 0},
        {DIR_ROTATE_90, DIR_ROTATE_90, DIR_ROTATE_90, DIR_ROTATE_270},
        {kTurn180, 0, DIR_ROTATE_90, DIR_ROTATE_270},
        {DIR_SWAPXY, 0, DIR_SWAPXY, 0},
        {DIR_MIRRORLEFTRIGHT, 0, DIR_MIRRORLEFTRIGHT, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CombineDir(c.outer, c.middle, c.inner), c.expected)
            << c.outer << ", " << c.middle << ", " << c.inner;
    // The program's direction codes are the framework's turns.
    EXPECT_EQ(DIR_ROTATE_90, 5);
    // The numbers are pinned because code that stores or passes them as plain integers would turn
    // pictures the wrong way if they changed.
    EXPECT_EQ(DIR_ROTATE_270, 3);
}

TEST(FrameworkDirections, OrientationAndFeaturesAnswerWhatWasSet)
{
    EXPECT_EQ(GetOrientation(), 0);
    port::framework::SetScreenOrientation(DIR_ROTATE_90);
    EXPECT_EQ(GetOrientation(), DIR_ROTATE_90);
    // The orientation is global, as are the features below, so both go back to 0 for later tests.
    port::framework::SetScreenOrientation(0);

    EXPECT_EQ(QueryAdvanced(37), 0);
    port::framework::SetAdvancedFeature(37, 1);
    EXPECT_NE(QueryAdvanced(37), 0);
    // Setting one feature leaves its neighbour alone.
    EXPECT_EQ(QueryAdvanced(38), 0);
    port::framework::SetAdvancedFeature(37, 0);
}

}  // namespace
