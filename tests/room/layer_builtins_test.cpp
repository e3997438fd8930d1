// The layer built-ins called as the VM calls them, on rooms built in code.
#include "layer_builtins_fixture.h"

using namespace layer_builtins_test;

namespace {

// ---- registration

TEST_F(LayerBuiltinsTest, RegistrationFollowsTheFixedList) {
  // Each entry is a name and its declared argument count, and the position counts too: entry i
  // must sit at index i of the table.
  const char* golden[] = {
    "layer_get_id 1", "layer_get_id_at_depth 1", "layer_get_depth 1", "layer_create 2",
    "layer_destroy 1", "layer_destroy_instances 1", "layer_add_instance 2", "layer_has_instance 2",
    "layer_set_visible 2", "layer_get_visible 1", "layer_exists 1", "layer_x 2", "layer_y 2",
    "layer_get_x 1", "layer_get_y 1", "layer_hspeed 2", "layer_vspeed 2", "layer_get_hspeed 1",
    "layer_get_vspeed 1", "layer_get_flexpanel_node 1", "layer_script_begin 2", "layer_script_end 2",
    "layer_shader 2", "layer_get_script_begin 1", "layer_get_script_end 1", "layer_get_shader 1",
    "layer_set_target_room 1", "layer_get_target_room 0", "layer_reset_target_room 0",
    "layer_get_all 0", "layer_get_all_elements 1", "layer_get_name 1", "layer_depth 2",
    "layer_get_element_layer 1", "layer_get_element_type 1", "layer_element_move 2",
    "layer_force_draw_depth 2", "layer_is_draw_depth_forced 0", "layer_get_forced_depth 0",
    "layer_get_type 1", "layer_background_get_id 1", "layer_background_exists 2",
    "layer_background_create 2", "layer_background_destroy 1", "layer_background_visible 2",
    "layer_background_htiled 2", "layer_background_vtiled 2", "layer_background_xscale 2",
    "layer_background_yscale 2", "layer_background_stretch 2", "layer_background_blend 2",
    "layer_background_alpha 2", "layer_background_index 2", "layer_background_speed 2",
    "layer_background_sprite 2", "layer_background_change 2", "layer_background_get_visible 1",
    "layer_background_get_sprite 1", "layer_background_get_htiled 1", "layer_background_get_vtiled 1",
    "layer_background_get_xscale 1", "layer_background_get_yscale 1", "layer_background_get_stretch 1",
    "layer_background_get_blend 1", "layer_background_get_alpha 1", "layer_background_get_index 1",
    "layer_background_get_speed 1", "layer_sprite_get_id 2", "layer_sprite_exists 2",
    "layer_sprite_create 4", "layer_sprite_destroy 1", "layer_sprite_change 2", "layer_sprite_index 2",
    "layer_sprite_speed 2", "layer_sprite_xscale 2", "layer_sprite_yscale 2", "layer_sprite_angle 2",
    "layer_sprite_blend 2", "layer_sprite_alpha 2", "layer_sprite_x 2", "layer_sprite_y 2",
    "layer_sprite_get_sprite 1", "layer_sprite_get_index 1", "layer_sprite_get_speed 1",
    "layer_sprite_get_xscale 1", "layer_sprite_get_yscale 1", "layer_sprite_get_angle 1",
    "layer_sprite_get_blend 1", "layer_sprite_get_alpha 1", "layer_sprite_get_x 1",
    "layer_sprite_get_y 1", "instance_activate_layer 1", "instance_deactivate_layer 1",
    "layer_tilemap_get_id 1", "layer_tilemap_exists 2", "layer_tilemap_create 6",
    "layer_tilemap_destroy 1", "tilemap_tileset 2", "tilemap_x 2", "tilemap_y 2", "tilemap_set 4",
    "tilemap_set_at_pixel 4", "tileset_get_texture 1", "tileset_get_uvs 1", "tileset_get_name 1",
    "tileset_get_info 1", "tilemap_get_tileset 1", "tilemap_get_tile_width 1",
    "tilemap_get_tile_height 1", "tilemap_get_width 1", "tilemap_get_height 1", "tilemap_set_width 2",
    "tilemap_set_height 2", "tilemap_get_x 1", "tilemap_get_y 1", "tilemap_get 3",
    "tilemap_get_at_pixel 3", "tilemap_get_cell_x_at_pixel 3", "tilemap_get_cell_y_at_pixel 3",
    "tilemap_clear 2", "draw_tilemap 3", "draw_tile 5", "tilemap_set_global_mask 1",
    "tilemap_get_global_mask 0", "tilemap_set_mask 2", "tilemap_get_mask 1", "tilemap_get_frame 1",
    "tile_set_empty 1", "tile_set_index 2", "tile_set_flip 2", "tile_set_mirror 2", "tile_set_rotate 2",
    "tile_get_empty 1", "tile_get_index 1", "tile_get_flip 1", "tile_get_mirror 1", "tile_get_rotate 1",
    "layer_tile_exists 2", "layer_tile_create 8", "layer_tile_destroy 1", "layer_tile_change 2",
    "layer_tile_xscale 2", "layer_tile_yscale 2", "layer_tile_blend 2", "layer_tile_alpha 2",
    "layer_tile_x 2", "layer_tile_y 2", "layer_tile_region 5", "layer_tile_visible 2",
    "layer_tile_get_sprite 1", "layer_tile_get_xscale 1", "layer_tile_get_yscale 1",
    "layer_tile_get_blend 1", "layer_tile_get_alpha 1", "layer_tile_get_x 1", "layer_tile_get_y 1",
    "layer_tile_get_region 1", "layer_tile_get_visible 1", "layer_instance_get_instance 1",
    "layer_sequence_create 4", "layer_sequence_destroy 1", "layer_sequence_exists 2",
    "layer_sequence_x 2", "layer_sequence_y 2", "layer_sequence_angle 2", "layer_sequence_xscale 2",
    "layer_sequence_yscale 2", "layer_sequence_headpos 2", "layer_sequence_headdir 2",
    "layer_sequence_pause 1", "layer_sequence_play 1", "layer_sequence_speedscale 2",
    "layer_sequence_get_x 1", "layer_sequence_get_y 1", "layer_sequence_get_angle 1",
    "layer_sequence_get_xscale 1", "layer_sequence_get_yscale 1", "layer_sequence_get_headpos 1",
    "layer_sequence_get_headdir 1", "layer_sequence_get_sequence 1", "layer_sequence_get_instance 1",
    "layer_sequence_is_paused 1", "layer_sequence_is_finished 1", "layer_sequence_get_speedscale 1",
    "layer_sequence_get_length 1", "sequence_instance_exists 1", "layer_text_get_id 2",
    "layer_text_exists 2", "layer_text_create 5", "layer_text_destroy 1", "layer_text_x 2",
    "layer_text_y 2", "layer_text_angle 2", "layer_text_xscale 2", "layer_text_yscale 2",
    "layer_text_blend 2", "layer_text_alpha 2", "layer_text_font 2", "layer_text_xorigin 2",
    "layer_text_yorigin 2", "layer_text_text 2", "layer_text_halign 2", "layer_text_valign 2",
    "layer_text_charspacing 2", "layer_text_linespacing 2", "layer_text_framew 2", "layer_text_frameh 2",
    "layer_text_wrap 2", "layer_text_get_x 1", "layer_text_get_y 1", "layer_text_get_xscale 1",
    "layer_text_get_yscale 1", "layer_text_get_angle 1", "layer_text_get_blend 1",
    "layer_text_get_alpha 1", "layer_text_get_font 1", "layer_text_get_xorigin 1",
    "layer_text_get_yorigin 1", "layer_text_get_text 1", "layer_text_get_halign 1",
    "layer_text_get_valign 1", "layer_text_get_charspacing 1", "layer_text_get_linespacing 1",
    "layer_text_get_framew 1", "layer_text_get_frameh 1", "layer_text_get_wrap 1",
  };
  // Adding or removing a built-in means changing this list, this number and kLayerBuiltinCount
  // together, since the loop below indexes the list up to that constant.
  static_assert(sizeof(golden) / sizeof(golden[0]) == 226);
  ASSERT_EQ(vm::Builtin_Count(), kLayerBuiltinCount);
  for (int32_t i = 0; i < kLayerBuiltinCount; ++i) {
    const vm::BuiltinFunction* e = vm::Builtin_Get(i);
    EXPECT_EQ(std::string(e->name) + " " + std::to_string(e->argCount), golden[i]) << "entry " << i;
  }
  int32_t sprite = -1, change = -1;
  vm::FunctionFind("layer_background_sprite", &sprite);
  vm::FunctionFind("layer_background_change", &change);
  // Two names are registered for one function, so an error raised through layer_background_change
  // carries the name layer_background_sprite, as the next call shows with one argument instead of
  // two.
  EXPECT_EQ(vm::Builtin_Get(sprite)->function, vm::Builtin_Get(change)->function);
  Call("layer_background_change", {1.0});
  EXPECT_EQ(LastError(), "layer_background_sprite() - wrong number of arguments");
  // The id is held for the resource group's body, which fills it in at start.
  int32_t tileset = -1;
  ASSERT_TRUE(vm::FunctionFind("tileset_get_name", &tileset));
  EXPECT_EQ(vm::Builtin_Get(tileset)->function, nullptr);
}

// ---- layers (6.115, 6.113)

TEST_F(LayerBuiltinsTest, LayerCreationNamesAndKinds) {
  // The handler returns here, so the call still gives a result: a layer reference with id -1
  // rather than an undefined value.
  V none = Call("layer_create");
  EXPECT_EQ(LastError(), "layer_create() - must have at least 1 argument");
  EXPECT_EQ(none.kind(), VALUE_REF);
  EXPECT_EQ(none.refType(), kRefLayerType);
  EXPECT_EQ(none.refId(), -1);

  // The counter holds the last id given out, so 41 makes the next layer 42. A layer created
  // without a name is called after its id in hexadecimal: 42 is 2a, hence _layer_2a.
  Layer_SetIdCounters(41, 0, 0);
  V made = Call("layer_create", {100.0});
  ASSERT_EQ(made.refId(), 42);
  EXPECT_EQ(Call("layer_get_name", {made}).text(), "_layer_2a");
  EXPECT_EQ(Call("layer_get_depth", {made}).num(), 100);

  // The name alone decides the kind here, as the depth is 0 each time. All three names contain
  // gui_layer in some letter case yet give three different kinds, so a change to the name matching
  // has to keep them apart.
  const std::pair<const char*, int> kinds[] = {{"my_gui_layer", 2}, {"gui_gui_layer_top", 4}, {"GUI_LAYER", 1}};
  for (const auto& [name, kind] : kinds) {
    V l = Call("layer_create", {0.0, name});
    EXPECT_EQ(Call("layer_get_type", {l}).num(), kind) << name;
  }
  // A name-made UI kind keeps its offsets in the layer itself.
  V ui = Call("layer_create", {0.0, "my_gui_layer"});
  Call("layer_x", {ui, 12.5});
  EXPECT_EQ(Call("layer_get_x", {ui}).num(), 12.5);
  // The offset is stored as a float; 12.5 has an exact float form, so the comparison can be exact.
  EXPECT_EQ(Room_FindLayer(&room, ui.refId())->xOffset, 12.5f);
}

TEST_F(LayerBuiltinsTest, LayerQueries) {
  CLayer* bg = Layer("Background", 200);
  Room_AddLayerAtDepth(&room, 200);  // dynamic: never reported
  // A layer may have a null name; layer_get_name must turn that into an empty string.
  CLayer* unnamed = Room_CreateLayer(&room, 5, nullptr, kLayerKindRoom);

  // Lookup by name ignores letter case, and a name that matches nothing gives a reference with id
  // -1.
  EXPECT_EQ(Call("layer_get_id", {"BACKGROUND"}).refId(), bg->id);
  EXPECT_EQ(Call("layer_get_id", {"nothing"}).refId(), -1);
  EXPECT_EQ(Call("layer_get_name", {LayerRef(unnamed->id)}).text(), "");

  // Two layers were added at depth 200, but the dynamic one is left out, so the array has one
  // entry.
  V at = Call("layer_get_id_at_depth", {200.0});
  ASSERT_EQ(at.kind(), VALUE_ARRAY);
  ASSERT_EQ(at.v.arr->length, 1);
  EXPECT_EQ(int32_t(at.v.arr->items[0].v32), bg->id);
  // With no layer at the depth the result is not an empty array: it has one entry, a layer
  // reference with id -1. Scripts that read the first entry therefore find a value there.
  V none = Call("layer_get_id_at_depth", {300.0});
  ASSERT_EQ(none.v.arr->length, 1);
  EXPECT_EQ(int32_t(none.v.arr->items[0].v32), -1);
  EXPECT_EQ(int32_t(uint64_t(none.v.arr->items[0].v64) >> 32), kRefLayerType);

  // A missing layer gives -1 here with a line on the console, while the visibility and x getters
  // below give 0. The console text is compared before those two calls, so whatever they write does
  // not matter to it.
  V missing = Call("layer_get_depth", {LayerRef(9999)});
  EXPECT_EQ(missing.num(), -1);
  EXPECT_EQ(debug.text, "layer_get_depth() - layer not found in current room\n");
  EXPECT_EQ(Call("layer_get_visible", {LayerRef(9999)}).num(), 0);
  EXPECT_EQ(Call("layer_get_x", {LayerRef(9999)}).num(), 0);

  // A reference of another type: the argument error, and no layer.
  V sprite;
  // The id belongs to an existing layer, so the lookup can fail only because of the type half of
  // the reference.
  Layer_SetRefResult(sprite.v, 0x1000001, bg->id);
  EXPECT_EQ(Call("layer_exists", {sprite}).num(), 0);
  EXPECT_EQ(LastError(), "layer_exists argument 1 incorrect type (sprite) expecting a layer");

  V all = Call("layer_get_all");
  ASSERT_EQ(all.kind(), VALUE_ARRAY);
  // The named layer and the one with a null name count; the dynamic layer does not.
  EXPECT_EQ(all.v.arr->length, 2);
}

// Unlike layer_get_id_at_depth, which fills in a -1 reference when nothing matches, layer_get_all
// gives an array of length 0.
TEST_F(LayerBuiltinsTest, OnlyDynamicLayersListAsEmpty) {
  Room_AddLayerAtDepth(&room, 10);
  V all = Call("layer_get_all");
  ASSERT_EQ(all.kind(), VALUE_ARRAY);
  EXPECT_EQ(all.v.arr->length, 0);
}

TEST_F(LayerBuiltinsTest, ElementListingSkipsInstancesMarkedForDeletion) {
  CLayer* l = Layer("L");
  OnLayer(l);
  CInstance* gone = OnLayer(l);
  // An instance with a timed destroy pending is skipped just like one flagged as deleted.
  OnLayer(l)->iflags |= kInstTimedDestroy;
  CLayerElement* s = LayerElement_AllocSprite();
  Room_AddElementToLayer(&room, l, s, true);
  gone->iflags |= kInstDeleted;
  V all = Call("layer_get_all_elements", {LayerRef(l->id)});
  ASSERT_EQ(all.kind(), VALUE_ARRAY);
  // Four elements are on the layer, three instances and one sprite. The two marked instances are
  // left out, which leaves one instance and the sprite.
  EXPECT_EQ(all.v.arr->length, 2);
  // Listing only filters: the marked instances stay on the layer, so its count is still 4.
  EXPECT_EQ(l->elements.count, 4);
}

TEST_F(LayerBuiltinsTest, DepthMovesQueueEachInstanceOnceAndForcedDepthClamps) {
  CLayer* l = Layer("L", 10);
  CInstance* a = OnLayer(l);
  CInstance* b = OnLayer(l);
  // Putting the instances on the layer may already have queued them, so the queue is emptied to
  // count only what layer_depth adds.
  Instance_ClearDepthChanged();
  // The layer is already at depth 10, and a move to the same depth must queue nothing.
  Call("layer_depth", {LayerRef(l->id), 10.0});
  EXPECT_TRUE(Instance_DepthChanged().empty());
  Call("layer_depth", {LayerRef(l->id), 50.0});
  Call("layer_depth", {LayerRef(l->id), 60.0});
  // Two moves of two instances give 2 entries, not 4: an instance already waiting in the queue is
  // not added again. Its depth is still updated by the second move, hence 60 below.
  EXPECT_EQ(Instance_DepthChanged().size(), 2u);
  EXPECT_EQ(a->depth, 60.0f);
  EXPECT_EQ(b->depth, 60.0f);
  EXPECT_EQ(l->depth, 60);
  Instance_ClearDepthChanged();

  // The depth is stored even while forcing is switched off. Values are held within -16000 to
  // 16000, so 20000 becomes 16000 and, in the later call, -20000 becomes -16000.
  Call("layer_force_draw_depth", {0.0, 20000.0});
  EXPECT_EQ(Call("layer_get_forced_depth").num(), 16000);
  EXPECT_EQ(Call("layer_is_draw_depth_forced").num(), 0);
  Call("layer_force_draw_depth", {1.0, -20000.0});
  EXPECT_EQ(RoomDraw_Globals().forcedDepth, -16000.0f);
  EXPECT_TRUE(RoomDraw_Globals().forceDrawDepth);
}

TEST_F(LayerBuiltinsTest, HasInstanceKnowsParentsAndInstanceIds) {
  Object_Define(0, "parent");
  Object_Define(1, "child", 0);
  Object_Define(2, "other");
  Object_LinkParentsAndEvents();
  CLayer* l = Layer("L");
  CInstance* c = OnLayer(l, 1);
  // The second argument may be an object index or an instance id. The instance is of object 1,
  // whose parent is object 0, so asking for 0 finds it, while the unrelated object 2 does not.
  EXPECT_EQ(Call("layer_has_instance", {LayerRef(l->id), 0.0}).num(), 1);
  EXPECT_EQ(Call("layer_has_instance", {LayerRef(l->id), 2.0}).num(), 0);
  EXPECT_EQ(Call("layer_has_instance", {LayerRef(l->id), double(c->id)}).num(), 1);
  // The id 105000 lies in the range used for instances but none was made with it. The answer is a
  // proper boolean false, with a note on the console instead of a runtime error.
  V missing = Call("layer_has_instance", {LayerRef(l->id), 100000.0 + 5000});
  EXPECT_EQ(missing.kind(), VALUE_BOOL);
  EXPECT_EQ(missing.num(), 0);
  EXPECT_NE(debug.text.find("layer_has_instance() - could not find specified instance\n"), std::string::npos);
  // Object definitions are not held by the fixture's room, so the test releases them itself.
  Object_FreeAll();
}

// The instance alone on its own dynamic layer, added to that layer: the layer stays.
TEST_F(LayerBuiltinsTest, AddingAnInstanceToItsOwnEmptiedDynamicLayerKeepsTheLayer) {
  CInstance* i = Make(nextId++, -1, 0, 0, &room);
  i->depth = 40;
  // Places the instance by its depth of 40, which makes a dynamic layer since the room has no
  // layers yet.
  Room_AddInstanceToLayer(&room, i);
  CLayer* l = Room_FindLayer(&room, i->layer_id);
  ASSERT_NE(l, nullptr);
  ASSERT_TRUE(l->dynamic);
  // The id is copied beforehand because the call under test could free the layer, and reading it
  // through l afterwards would then touch freed memory.
  const int32_t layerId = l->id;
  const int32_t oldElement = Room_GetInstanceLayerId(&room, i->id);
  (void)oldElement;
  // The add takes the instance off its old layer, which here is also the destination. If a dynamic
  // layer were removed as soon as it became empty, the instance would be added to a freed layer.
  Call("layer_add_instance", {LayerRef(layerId), double(i->id)});
  EXPECT_TRUE(errors.empty()) << LastError();
  // This must be a fatal check: the lines below read through l, which is valid only if the room
  // still holds that same layer.
  ASSERT_EQ(Room_FindLayer(&room, layerId), l);
  // A count of 1 shows that the old element went away and the instance was not listed twice.
  EXPECT_EQ(l->elements.count, 1);
  EXPECT_EQ(i->layer_id, layerId);
  EXPECT_TRUE(i->iflags & kInstOnLayer);
}

TEST_F(LayerBuiltinsTest, SetVisibleOnANameMadeUILayerSwitchesItsInstances) {
  V ui = Call("layer_create", {0.0, "my_gui_layer"});
  CLayer* l = Room_FindLayer(&room, ui.refId());
  CInstance* i = Make(nextId++, -1, 0, 0, &room);
  Layer_AddInstance(&room, l, i, 0);
  // On a layer of this kind visibility does more than set the layer's own flag: hiding it
  // deactivates the instances on it, and showing it activates them again.
  Call("layer_set_visible", {ui, 0.0});
  EXPECT_EQ(l->visible, 0);
  EXPECT_TRUE(i->iflags & kInstDeactivated);
  Call("layer_set_visible", {ui, 1.0});
  EXPECT_FALSE(i->iflags & kInstDeactivated);
}

// ---- target room

TEST_F(LayerBuiltinsTest, AnotherTargetRoomGetsElementsSetUpOnlyWhenItRuns) {
  // The new room sits in the room table and is not the running one, which stays the fixture's
  // room.
  const int32_t index = Room_Add();
  CRoom* stored = RoomTable_GetRoom(index);
  ASSERT_NE(stored, nullptr);
  CLayer* l = Room_CreateLayer(stored, 0, "Far", kLayerKindRoom);
  Call("layer_set_target_room", {double(index)});
  EXPECT_EQ(Call("layer_get_target_room").num(), index);
  EXPECT_EQ(Layer_GetTargetRoom(), stored);

  // The name is looked up in the target room, again ignoring letter case. No instance with the id
  // 123456 exists, yet that is no error for a room that is not running: the element only records
  // the id.
  Call("layer_add_instance", {"far", 123456.0});
  EXPECT_TRUE(errors.empty()) << LastError();
  auto* ie = static_cast<CLayerInstanceElement*>(IntHashMap_Find(&Room_Layers(stored)->instanceMap, 123456));
  ASSERT_NE(ie, nullptr);
  // There is no live instance to point to, so the pointer stays null while the element is already
  // in the map and linked to its layer.
  EXPECT_EQ(ie->instance, nullptr);
  EXPECT_EQ(ie->layer, l);

  V bg = Call("layer_background_create", {LayerRef(l->id), 3.0});
  ASSERT_GE(bg.num(), 0);
  auto* e = Elem<CLayerBackgroundElement>(bg.num());
  ASSERT_NE(e, nullptr);
  // The runtime set-up is left undone because the room is not running. The sprite index is stored
  // all the same, so the getter below can answer 3.
  EXPECT_EQ(e->runtimeReady, 0);
  EXPECT_EQ(Call("layer_background_get_sprite", {bg}).num(), 3);

  // An index past the table is not an error for Layer_GetTargetRoom, which falls back to the
  // current room.
  Call("layer_set_target_room", {double(index + 50)});  // past the table: the running room
  EXPECT_EQ(Layer_GetTargetRoom(), &room);
  Call("layer_reset_target_room");
  // The value -1 means that no target room is chosen, the same state that SetUp starts from.
  EXPECT_EQ(Layer_TargetRoom(), -1);
}

// ---- elements

TEST_F(LayerBuiltinsTest, BackgroundAndSpriteFramesAndNotFoundValues) {
  // The room asks this source for a sprite's timing. Only sprite 0 is known, with 5 frames; for
  // another index the function returns false, so the frame count is not to be used.
  Room_SetAnimationSources(RoomAnimationSources{[](int32_t sprite, RoomSpriteTiming* t) {
                                                  t->frames = 5;
                                                  return sprite == 0;
                                                },
                                                nullptr, nullptr});
  CLayer* l = Layer("Backgrounds_1");
  V bg = Call("layer_background_create", {LayerRef(l->id), 0.0});
  // Frames wrap round the 5 frames of sprite 0, and negative ones wrap from the end: 7 becomes 2,
  // -1 becomes 4, -5 becomes 0. A fraction is kept, so 3.5 stays 3.5.
  const std::pair<double, float> frames[] = {{7, 2}, {-1, 4}, {-5, 0}, {3.5, 3.5f}};
  for (const auto& [in, stored] : frames) {
    Call("layer_background_index", {bg, in});
    EXPECT_EQ(Elem<CLayerBackgroundElement>(bg.num())->background->imageIndex, stored) << in;
  }
  Call("layer_background_blend", {bg, -1.0});
  // The colour is stored in 32 bits and read back unsigned, so -1 comes back as 4294967295, with
  // all bits set.
  EXPECT_EQ(Call("layer_background_get_blend", {bg}).num(), 4294967295.0);
  // A background made by the built-in has no name.
  EXPECT_EQ(Call("layer_background_get_id", {LayerRef(l->id)}).num(), -1);

  V sp = Call("layer_sprite_create", {LayerRef(l->id), 10.0, 20.0, 7.0});
  // Sprite 7 is unknown to the timing source, so there is no frame count to wrap by and 9 is kept
  // as given.
  Call("layer_sprite_index", {sp, 9.0});
  EXPECT_EQ(Call("layer_sprite_get_index", {sp}).num(), 9);
  EXPECT_EQ(Call("layer_sprite_get_x", {sp}).num(), 10);
  EXPECT_EQ(Call("layer_sprite_get_blend", {sp}).num(), 4294967295.0);
  EXPECT_EQ(Call("layer_sprite_exists", {LayerRef(l->id), sp}).num(), 1);
  // The exists functions check the element's type too: the sprite is on this layer, but it is not
  // a background.
  EXPECT_EQ(Call("layer_background_exists", {LayerRef(l->id), sp}).num(), 0);

  // Each getter has its own answer for an element that does not exist, such as 1 for a scale but 0
  // for an alpha. These values are visible to scripts, so one common default would break them.
  const std::pair<const char*, double> unknown[] = {
      {"layer_background_get_visible", 1}, {"layer_background_get_xscale", 1}, {"layer_background_get_alpha", 0},
      {"layer_background_get_sprite", -1}, {"layer_sprite_get_xscale", 1},      {"layer_sprite_get_alpha", 0},
      {"layer_sprite_get_sprite", -1},     {"layer_sprite_get_x", 0},           {"layer_text_get_x", -1},
      {"layer_sequence_get_headdir", 1},   {"layer_sequence_get_x", -1}};
  for (const auto& [name, value] : unknown) EXPECT_EQ(Call(name, {sp.num() + 1000}).num(), value) << name;
  // The wrong argument count is found before any lookup, so the result is -1 and not the 1 that
  // the same getter gives for a missing element.
  EXPECT_EQ(Call("layer_sprite_get_xscale", {}).num(), -1);  // a count error keeps the preset
  // Unlike layer_get_depth on a missing layer, none of these calls may write to the console.
  EXPECT_TRUE(debug.text.empty()) << debug.text;

  Call("layer_background_destroy", {sp});  // any element type goes
  EXPECT_EQ(Elem<CLayerElement>(sp.num()), nullptr);
}

TEST_F(LayerBuiltinsTest, SequenceHeadDirectionPauseAndPlay) {
  CSequence* seq = Sequence_Create();
  ASSERT_NE(seq, nullptr);
  // The length sets the upper limit for the head position and the starting point for backward
  // play, both checked below.
  seq->length = 10;
  seq->name = "seq_walk";
  CLayer* l = Layer("Seq");
  V id = Call("layer_sequence_create", {LayerRef(l->id), 1.0, 2.0, "seq_walk"});
  ASSERT_GE(id.num(), 0) << LastError();
  auto* e = Elem<CLayerSequenceElement>(id.num());
  // The element holds only an index; the playing state, such as head position and direction, is in
  // the instance found through it.
  CSequenceInstance* inst = SequenceInstance_Get(e->instanceIndex);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(Call("sequence_instance_exists", {double(seq->index)}).kind(), VALUE_BOOL);
  EXPECT_EQ(Call("sequence_instance_exists", {double(seq->index)}).num(), 1);

  // The head is held within 0 and the length, both included: 25 becomes 10, 10 stays, -3 becomes
  // 0. NaN needs care because it compares false with everything and would slip through a plain
  // range check; it must end as 0. The last head position moves along with the head.
  const std::pair<double, float> heads[] = {{25, 10}, {10, 10}, {-3, 0}, {NAN, 0}, {4.5, 4.5f}};
  for (const auto& [in, stored] : heads) {
    Call("layer_sequence_headpos", {id, in});
    EXPECT_EQ(inst->headPosition, stored) << in;
    EXPECT_EQ(inst->lastHeadPosition, stored) << in;
  }
  // The loop left the head at 4.5. Setting that value again is no change, so no bit may be raised
  // in the mask.
  e->changedMask = 0;
  Call("layer_sequence_headpos", {id, 4.5});
  EXPECT_EQ(e->changedMask, 0u);

  // Only the sign of the direction counts. Zero has none and is ignored, so -1 remains; then the
  // tiny positive 0.001 is stored as a full 1.
  Call("layer_sequence_headdir", {id, -1.0});
  Call("layer_sequence_headdir", {id, 0.0});
  EXPECT_EQ(inst->headDirection, -1.0f);
  Call("layer_sequence_headdir", {id, 0.001});
  EXPECT_EQ(Call("layer_sequence_get_headdir", {id}).num(), 1);

  Call("layer_sequence_x", {id, 30.0});
  EXPECT_EQ(e->x, 30.0f);
  // The comparison is with the whole mask, so a setter that marked other fields as changed besides
  // its own would fail here.
  EXPECT_EQ(e->changedMask, 0x4000u);
  Call("layer_sequence_x", {9999.0, 30.0});
  // This message has no line break at its end, and the exact match also shows that the earlier
  // sequence calls wrote nothing.
  EXPECT_EQ(debug.text, "layer_sequence_x() - invalid sequence element specified");

  // Audio not initialised: each query and pause of a sound is refused with a warning.
  Audio_State().disabled = false;
  Audio_State().state = 0;
  // Gives the instance one sound to deal with, so that pausing has to go through the audio
  // functions.
  inst->audioStates[SequenceEvalPath{{inst}}] = SequenceAudioState{5, 1, -1};
  debug.text.clear();
  Call("layer_sequence_pause", {id});
  // The second pause must add no output: the text below holds one query and one pause for the two
  // calls together.
  Call("layer_sequence_pause", {id});
  EXPECT_EQ(debug.text,
            "Warning: Prevented call into an uninitialised rkal from Audio_SoundIsPaused\n"
            "Warning: Prevented call into an uninitialised rkal from Audio_SoundPause\n");
  // The sequence itself counts as paused even though the audio calls were refused.
  EXPECT_EQ(Call("layer_sequence_is_paused", {id}).num(), 1);
  // Without the sound entry, playing below has no audio to handle and the checks concern the head
  // alone.
  inst->audioStates.clear();

  inst->finished = 1;
  inst->headDirection = 1;
  // Playing a finished sequence starts it again from the end that suits its direction: forward
  // from 0, backward from length minus 1, here 10 - 1 = 9. It also clears the paused and finished
  // flags.
  Call("layer_sequence_play", {id});
  EXPECT_EQ(inst->headPosition, 0.0f);
  EXPECT_EQ(inst->paused, 0);
  inst->finished = 1;
  inst->headDirection = -1;
  Call("layer_sequence_play", {id});
  EXPECT_EQ(inst->headPosition, 9.0f);
  EXPECT_EQ(inst->finished, 0);
  EXPECT_EQ(Call("layer_sequence_get_length", {id}).num(), 10);
  V got = Call("layer_sequence_get_sequence", {id});
  EXPECT_EQ(got.kind(), VALUE_OBJECT);
  EXPECT_EQ(got.v.obj, seq);
  // The getter hands out the sequence object itself. Were the value left in place, the destructor
  // of V would run RValue_Free on an object it does not own.
  RValue_SetUndefined(&got.v);  // borrowed

  Call("layer_sequence_create", {LayerRef(l->id), 0.0, 0.0, "missing"});
  EXPECT_EQ(LastError(), "layer_sequence_create() - couldn't find specified sequence\n");
  errors.clear();
  // A number is checked as a sequence index, and only one sequence exists, so 7 is refused. The
  // handler returns, so the built-in goes on and raises a second error, which is why two are
  // expected; the list is cleared first to make that count exact.
  Call("layer_sequence_create", {LayerRef(l->id), 0.0, 0.0, 7.0});
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "layer_sequence_create argument 4 invalid reference to (sequence) - requested 7 max is 1");

  Call("layer_sequence_destroy", {id});
  EXPECT_EQ(Elem<CLayerElement>(id.num()), nullptr);
  // Destroying the element also ends its sequence instance, so the query that gave 1 above now
  // gives 0.
  EXPECT_EQ(Call("sequence_instance_exists", {double(seq->index)}).num(), 0);
}

TEST_F(LayerBuiltinsTest, TextElements) {
  CLayer* l = Layer("Text");
  Call("layer_text_create", {LayerRef(l->id), 0.0, 0.0, -1.0});
  // The count error names layer_textitem_create, although the function is registered as
  // layer_text_create.
  EXPECT_EQ(LastError(), "layer_textitem_create() - wrong number of arguments");
  const int32_t fonts = 0;  // no font table in this test
  // With an empty font table even index 0 is out of range. The error does not stop the creation,
  // as the handler returns: the element is made and keeps font 0, which the getter returns as a
  // reference.
  V t = Call("layer_text_create", {LayerRef(l->id), 4.0, 5.0, double(fonts), "hello"});
  EXPECT_EQ(LastError(), "layer_text_create argument 4 invalid reference to (font) - requested 0 max is 0");
  ASSERT_GE(t.num(), 0);
  EXPECT_EQ(Call("layer_text_get_text", {t}).text(), "hello");
  V font = Call("layer_text_get_font", {t});
  EXPECT_EQ(font.kind(), VALUE_REF);
  EXPECT_EQ(font.refId(), 0);

  auto* e = Elem<CLayerTextElement>(t.num());
  // Both alignments share one field: the horizontal one in the low byte, the vertical one in the
  // byte above. Starting from 1, a vertical 2 gives 0x201.
  e->alignment = 1;
  Call("layer_text_valign", {t, 2.0});
  EXPECT_EQ(e->alignment, 0x201u);
  // Only the low byte of the value is taken, so 0x1FF writes 0xFF and the extra bit does not spill
  // into the vertical part: 0x201 becomes 0x2FF.
  Call("layer_text_halign", {t, double(0x1FF)});
  EXPECT_EQ(e->alignment, 0x2FFu);
  // This getter returns a 32-bit integer value, not a real, so the test reads v32 instead of
  // num().
  V valign = Call("layer_text_get_valign", {t});
  EXPECT_EQ(valign.kind(), VALUE_INT32);
  EXPECT_EQ(valign.v.v32, 2);
  Call("layer_text_blend", {t, -1.0});
  EXPECT_EQ(Call("layer_text_get_blend", {t}).num(), 4294967295.0);

  errors.clear();
  // The exists functions differ on an undefined element: the sequence one answers 0 in silence,
  // while the text one raises an argument error.
  EXPECT_EQ(Call("layer_sequence_exists", {LayerRef(l->id), V()}).num(), 0);
  EXPECT_TRUE(errors.empty());
  Call("layer_text_exists", {LayerRef(l->id), V()});
  EXPECT_EQ(LastError(), "layer_text_exists argument 2 incorrect type (undefined) expecting a Number (RKGI32)");
  EXPECT_EQ(Call("layer_text_exists", {LayerRef(l->id), t}).num(), 1);
}

// A data-file text is replaced without being freed; an own copy is freed when replaced (ASan
// reports either fault).
TEST_F(LayerBuiltinsTest, TextReplacementFreesOnlyItsOwnCopies) {
  // The array stands in for a loaded data file. It is static because the room controls keep
  // pointers into it until TearDown resets them.
  static char image[] = "DATA\0from the data file";
  RoomSeam_Controls().dataBegin = image;
  // A text counts as part of the data file when its address lies between these two bounds; this
  // decides whether it may be freed. The size includes the closing zero, so the whole string is
  // inside.
  RoomSeam_Controls().dataEnd = image + sizeof image;
  CLayer* l = Layer("Text");
  CLayerTextElement* e = LayerElement_AllocText();
  // Offset 5 skips the four letters and the zero after them, so the element's text points into the
  // image.
  e->text = image + 5;
  const int32_t id = Room_AddElementToLayer(&room, l, e, true);
  // The old text lies inside the image, so it is dropped without a free and its bytes stay as they
  // were. The new text is a copy owned by the element.
  Call("layer_text_text", {double(id), "first"});
  EXPECT_STREQ(image + 5, "from the data file");
  EXPECT_STREQ(e->text, "first");
  // This time the old text is the element's own copy, outside the image, so it has to be freed or
  // it would leak.
  Call("layer_text_text", {double(id), "second"});
  EXPECT_EQ(Call("layer_text_get_text", {double(id)}).text(), "second");
}

// An argument error that unwinds out of layer_text_create takes no record from the pool.
TEST_F(LayerBuiltinsTest, FailedTextCreationKeepsThePool) {
  CLayer* l = Layer("Text");
  Call("layer_text_create", {LayerRef(l->id), 0.0, 0.0, 0.0, "x"});  // fills the pool's first batch
  // The count is taken after one successful creation; before that, the first allocation would
  // itself change the number of free records.
  const int32_t before = LayerPools_Stats(10).freeCount;
  // From here an argument error throws out of the built-in. A record taken from the pool before
  // the arguments are checked would be lost at that point, and freeCount would drop with each
  // failed call.
  unwind = true;
  Call("layer_text_create", {LayerRef(l->id), 0.0, 0.0, 99.0, "x"});
  // The first failure comes from the font, the fourth argument; this one comes from an undefined
  // x, the second. Both must be found before a record is taken.
  Call("layer_text_create", {LayerRef(l->id), V(), 0.0, 0.0, "x"});
  unwind = false;
  EXPECT_EQ(LayerPools_Stats(10).freeCount, before);
  // Only the text made at the start is on the layer; neither failed call may leave a half-made
  // element behind.
  EXPECT_EQ(l->elements.count, 1);
}

// Setters given a value of a wrong type for a missing element raise nothing; for a found element the
// same value is an argument error.
TEST_F(LayerBuiltinsTest, SettersConvertTheirValueOnlyForAFoundElement) {
  const char* setters[] = {
      "layer_background_visible", "layer_background_htiled", "layer_background_vtiled", "layer_background_xscale",
      "layer_background_yscale", "layer_background_stretch", "layer_background_blend", "layer_background_alpha",
      "layer_background_index", "layer_background_speed", "layer_background_sprite", "layer_background_change",
      "layer_sprite_change", "layer_sprite_index", "layer_sprite_speed", "layer_sprite_xscale",
      "layer_sprite_yscale", "layer_sprite_angle", "layer_sprite_blend", "layer_sprite_alpha", "layer_sprite_x",
      "layer_sprite_y", "layer_sequence_x", "layer_sequence_y", "layer_sequence_angle", "layer_sequence_xscale",
      "layer_sequence_yscale", "layer_sequence_headpos", "layer_sequence_headdir", "layer_sequence_speedscale",
      "layer_text_x", "layer_text_y", "layer_text_angle", "layer_text_xscale", "layer_text_yscale",
      "layer_text_blend", "layer_text_alpha", "layer_text_font", "layer_text_xorigin", "layer_text_yorigin",
      "layer_text_halign", "layer_text_valign", "layer_text_charspacing", "layer_text_linespacing",
      "layer_text_framew", "layer_text_frameh", "layer_text_wrap"};
  V wrong;  // undefined
  // No element has this id. A setter that converted its value before looking the element up would
  // raise an error for the undefined value; the single check after the loop covers the whole list.
  for (const char* name : setters) Call(name, {424242.0, wrong});
  EXPECT_TRUE(errors.empty()) << LastError();
  CLayer* l = Layer("L");
  V sp = Call("layer_sprite_create", {LayerRef(l->id), 0.0, 0.0, 0.0});
  // The same undefined value now meets an existing element, so it is converted and the error
  // appears. This also shows that the silence above came from the missing element and not from a
  // value that passes.
  Call("layer_sprite_x", {sp, wrong});
  EXPECT_FALSE(errors.empty());
}

}  // namespace
