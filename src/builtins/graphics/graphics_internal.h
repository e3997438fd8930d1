// The "Graphic.." entries in registration order, and what the built-in files share.
#pragma once

#include <cstdint>

#include "builtins/graphics/graphics_builtins.h"
#include "value/value.h"
#include "vm/args.h"

// X(name, function, argument count), in function-id order.
#define GRAPHIC_BUILTINS(X)                                                   \
  /* display and window */                                                    \
  X("display_get_width", F_DisplayGetWidth, 0)                                \
  X("display_get_height", F_DisplayGetHeight, 0)                              \
  X("display_get_frequency", F_DisplayGetFrequency, 0)                        \
  X("display_get_orientation", F_DisplayGetOrientation, 0)                    \
  X("display_reset", F_DisplayReset, 2)                                       \
  X("display_mouse_get_x", F_DisplayMouseGetX, 0)                             \
  X("display_mouse_get_y", F_DisplayMouseGetY, 0)                             \
  X("display_mouse_set", F_DisplayMouseSet, 2)                                \
  X("draw_enable_drawevent", F_DrawEnableDrawEvent, 1)                        \
  X("display_set_windows_alternate_sync", F_DisplayAnswerZero, 1)             \
  X("display_set_ui_visibility", F_DisplayAnswerZero, 1)                      \
  X("display_set_timing_method", F_DisplaySetTimingMethod, 1)                \
  X("display_get_timing_method", F_DisplayGetTimingMethod, 0)                 \
  X("display_set_sleep_margin", F_DisplaySetSleepMargin, 1)                  \
  X("display_get_sleep_margin", F_DisplayGetSleepMargin, 0)                  \
  X("window_set_visible", F_WindowNothing, 1)                                 \
  X("window_get_visible", F_WindowAnswerOne, 0)                               \
  X("window_set_fullscreen", F_WindowSetFullscreen, 1)                        \
  X("window_get_fullscreen", F_WindowGetFullscreen, 0)                        \
  X("window_set_showicons", F_WindowNothing, 1)                               \
  X("window_get_showicons", F_WindowAnswerZero, 0)                            \
  X("window_set_stayontop", F_WindowNothing, 1)                               \
  X("window_get_stayontop", F_WindowAnswerZero, 0)                            \
  X("window_set_sizeable", F_WindowNothing, 1)                                \
  X("window_get_sizeable", F_WindowAnswerZero, 0)                             \
  X("window_set_showborder", F_WindowSetShowBorder, 1)                        \
  X("window_get_showborder", F_WindowGetShowBorder, 0)                        \
  X("window_set_caption", F_WindowSetCaption, 1)                              \
  X("window_get_caption", F_WindowGetCaption, 0)                              \
  X("window_set_cursor", F_WindowSetCursor, 1)                                \
  X("window_get_cursor", F_WindowGetCursor, 0)                                \
  X("window_set_color", F_WindowSetColour, 1)                                 \
  X("window_set_colour", F_WindowSetColour, 1)                                \
  X("window_get_color", F_WindowGetColour, 0)                                 \
  X("window_get_colour", F_WindowGetColour, 0)                                \
  X("window_enable_borderless_fullscreen", F_WindowEnableBorderless, 1)       \
  X("window_get_borderless_fullscreen", F_WindowGetBorderless, 0)             \
  X("window_set_min_width", F_WindowSetMinWidth, 1)                           \
  X("window_set_max_width", F_WindowSetMaxWidth, 1)                           \
  X("window_set_min_height", F_WindowSetMinHeight, 1)                         \
  X("window_set_max_height", F_WindowSetMaxHeight, 1)                         \
  X("window_set_position", F_WindowSetPosition, 2)                            \
  X("window_set_size", F_WindowSetSize, 2)                                    \
  X("window_set_rectangle", F_WindowSetRectangle, 4)                          \
  X("window_center", F_WindowCenter, 0)                                       \
  X("window_default", F_WindowNothing, 0)                                     \
  X("window_get_x", F_WindowGetX, 0)                                          \
  X("window_get_y", F_WindowGetY, 0)                                          \
  X("window_get_width", F_WindowGetWidth, 0)                                  \
  X("window_get_height", F_WindowGetHeight, 0)                                \
  X("window_get_visible_rects", F_WindowGetVisibleRects, 4)                   \
  X("window_minimise", F_WindowMinimise, 0)                                   \
  X("window_minimize", F_WindowMinimise, 0)                                   \
  X("window_restore", F_WindowRestore, 0)                                     \
  X("window_mouse_get_x", F_WindowMouseGetX, 0)                               \
  X("window_mouse_get_y", F_WindowMouseGetY, 0)                               \
  X("window_mouse_set", F_WindowMouseSet, 2)                                  \
  X("window_mouse_set_locked", F_WindowMouseSetLocked, 1)                     \
  X("window_mouse_get_locked", F_WindowMouseGetLocked, 0)                     \
  X("window_mouse_get_delta_x", F_WindowMouseGetDeltaX, 0)                    \
  X("window_mouse_get_delta_y", F_WindowMouseGetDeltaY, 0)                    \
  X("window_view_mouse_get_x", F_WindowViewMouseGetX, 1)                      \
  X("window_view_mouse_get_y", F_WindowViewMouseGetY, 1)                      \
  X("window_view_mouse_set", F_WindowNothing, 3)                              \
  X("window_views_mouse_get_x", F_WindowViewsMouseGetX, 0)                    \
  X("window_views_mouse_get_y", F_WindowViewsMouseGetY, 0)                    \
  X("window_views_mouse_set", F_WindowNothing, 2)                             \
  /* colour, clears, pixels, screen capture */                                \
  X("screen_save", F_ScreenSave, 1)                                           \
  X("screen_save_part", F_ScreenSavePart, 5)                                  \
  X("draw_getpixel", F_DrawGetPixel, 2)                                       \
  X("draw_getpixel_ext", F_DrawGetPixelExt, 2)                                \
  X("draw_set_color", F_DrawSetColour, 1)                                     \
  X("draw_set_colour", F_DrawSetColour, 1)                                    \
  X("draw_set_alpha", F_DrawSetAlpha, 1)                                      \
  X("draw_get_color", F_DrawGetColour, 0)                                     \
  X("draw_get_colour", F_DrawGetColour, 0)                                    \
  X("draw_get_alpha", F_DrawGetAlpha, 0)                                      \
  X("make_color_rgb", F_MakeColourRGB, 3)                                     \
  X("make_colour_rgb", F_MakeColourRGB, 3)                                    \
  X("make_color_hsv", F_MakeColourHSV, 3)                                     \
  X("make_colour_hsv", F_MakeColourHSV, 3)                                    \
  X("color_get_red", F_ColourGetRed, 1)                                       \
  X("colour_get_red", F_ColourGetRed, 1)                                      \
  X("color_get_green", F_ColourGetGreen, 1)                                   \
  X("colour_get_green", F_ColourGetGreen, 1)                                  \
  X("color_get_blue", F_ColourGetBlue, 1)                                     \
  X("colour_get_blue", F_ColourGetBlue, 1)                                    \
  X("color_get_hue", F_ColourGetHue, 1)                                       \
  X("colour_get_hue", F_ColourGetHue, 1)                                      \
  X("color_get_saturation", F_ColourGetSaturation, 1)                         \
  X("colour_get_saturation", F_ColourGetSaturation, 1)                        \
  X("color_get_value", F_ColourGetValue, 1)                                   \
  X("colour_get_value", F_ColourGetValue, 1)                                  \
  X("merge_color", F_MergeColour, 3)                                          \
  X("merge_colour", F_MergeColour, 3)                                         \
  X("draw_clear", F_DrawClear, 1)                                             \
  X("draw_clear_alpha", F_DrawClearAlpha, 2)                                  \
  X("draw_clear_depth", F_DrawClearDepth, 1)                                  \
  X("draw_clear_stencil", F_DrawClearStencil, 1)                              \
  X("draw_clear_ext", F_DrawClearExt, -1)                                     \
  /* shapes and vertex lists */                                               \
  X("draw_point", F_DrawPoint, 2)                                             \
  X("draw_line", F_DrawLine, 4)                                               \
  X("draw_line_width", F_DrawLineWidth, 5)                                    \
  X("draw_rectangle", F_DrawRectangle, 5)                                     \
  X("draw_roundrect", F_DrawRoundRect, 5)                                     \
  X("draw_roundrect_ext", F_DrawRoundRectExt, 7)                              \
  X("draw_triangle", F_DrawTriangle, 7)                                       \
  X("draw_circle", F_DrawCircle, 4)                                           \
  X("draw_ellipse", F_DrawEllipse, 5)                                         \
  X("draw_arrow", F_DrawArrow, 5)                                             \
  X("draw_button", F_DrawButton, 5)                                           \
  X("draw_healthbar", F_DrawHealthBar, 11)                                    \
  X("draw_path", F_DrawPath, 4)                                               \
  X("draw_point_color", F_DrawPointColour, 3)                                 \
  X("draw_point_colour", F_DrawPointColour, 3)                                \
  X("draw_line_color", F_DrawLineColour, 6)                                   \
  X("draw_line_colour", F_DrawLineColour, 6)                                  \
  X("draw_line_width_color", F_DrawLineWidthColour, 7)                        \
  X("draw_line_width_colour", F_DrawLineWidthColour, 7)                       \
  X("draw_rectangle_color", F_DrawRectangleColour, 9)                         \
  X("draw_rectangle_colour", F_DrawRectangleColour, 9)                        \
  X("draw_roundrect_color", F_DrawRoundRectColour, 7)                         \
  X("draw_roundrect_colour", F_DrawRoundRectColour, 7)                        \
  X("draw_roundrect_color_ext", F_DrawRoundRectColourExt, 9)                  \
  X("draw_roundrect_colour_ext", F_DrawRoundRectColourExt, 9)                 \
  X("draw_triangle_color", F_DrawTriangleColour, 10)                          \
  X("draw_triangle_colour", F_DrawTriangleColour, 10)                         \
  X("draw_circle_color", F_DrawCircleColour, 6)                               \
  X("draw_circle_colour", F_DrawCircleColour, 6)                              \
  X("draw_ellipse_color", F_DrawEllipseColour, 7)                             \
  X("draw_ellipse_colour", F_DrawEllipseColour, 7)                            \
  X("draw_get_circle_precision", F_DrawGetCirclePrecision, 0)                 \
  X("draw_set_circle_precision", F_DrawSetCirclePrecision, 1)                 \
  X("draw_primitive_begin", F_PrimitiveBegin, 1)                              \
  X("draw_primitive_begin_texture", F_PrimitiveBeginTexture, 2)               \
  X("draw_primitive_end", F_PrimitiveEnd, 0)                                  \
  X("draw_vertex", F_Vertex, 2)                                               \
  X("draw_vertex_color", F_VertexColour, 4)                                   \
  X("draw_vertex_colour", F_VertexColour, 4)                                  \
  X("draw_vertex_texture", F_VertexTexture, 4)                                \
  X("draw_vertex_texture_color", F_VertexTextureColour, 6)                    \
  X("draw_vertex_texture_colour", F_VertexTextureColour, 6)                   \
  /* texture, sprite and font information */                                  \
  X("sprite_get_uvs", F_SpriteGetUVs, 2)                                      \
  X("font_get_uvs", F_FontGetUVs, 2)                                          \
  X("font_get_info", F_FontGetInfo, 1)                                        \
  X("font_cache_glyph", F_FontCacheGlyph, 2)                                  \
  X("sprite_get_texture", F_SpriteGetTexture, 2)                              \
  X("sprite_get_info", F_SpriteGetInfo, 1)                                    \
  X("sprite_get_convex_hull", F_SpriteGetConvexHull, -1)                      \
  X("font_get_texture", F_FontGetTexture, 1)                                  \
  X("font_enable_sdf", F_FontEnableSDF, 2)                                    \
  X("font_get_sdf_enabled", F_FontGetSDFEnabled, 1)                           \
  X("font_sdf_spread", F_FontSDFSpread, 2)                                    \
  X("font_get_sdf_spread", F_FontGetSDFSpread, 1)                             \
  X("font_enable_effects", F_FontEnableEffects, 2)                            \
  X("texture_get_width", F_TextureGetWidth, 1)                                \
  X("texture_get_height", F_TextureGetHeight, 1)                              \
  X("texture_preload", F_TexturePreload, 1)                                   \
  X("texture_set_priority", F_TextureSetPriority, 2)                          \
  X("texture_global_scale", F_TextureGlobalScale, 1)                          \
  X("texture_get_uvs", F_TextureGetUVs, 1)                                         \
  /* text and sprite draws */                                                 \
  X("draw_get_font", F_DrawGetFont, 0)                                        \
  X("draw_set_font", F_DrawSetFont, 1)                                        \
  X("draw_get_halign", F_DrawGetHAlign, 0)                                    \
  X("draw_set_halign", F_DrawSetHAlign, 1)                                    \
  X("draw_get_valign", F_DrawGetVAlign, 0)                                    \
  X("draw_set_valign", F_DrawSetVAlign, 1)                                    \
  X("string_width", F_StringWidth, 1)                                         \
  X("string_height", F_StringHeight, 1)                                       \
  X("string_width_ext", F_StringWidthExt, 3)                                  \
  X("string_height_ext", F_StringHeightExt, 3)                                \
  X("draw_text", F_DrawText, 3)                                               \
  X("draw_text_ext", F_DrawTextExt, 5)                                        \
  X("draw_text_transformed", F_DrawTextTransformed, 6)                        \
  X("draw_text_ext_transformed", F_DrawTextExtTransformed, 8)                 \
  X("draw_text_color", F_DrawTextColour, 8)                                   \
  X("draw_text_colour", F_DrawTextColour, 8)                                  \
  X("draw_text_transformed_color", F_DrawTextTransformedColour, 11)           \
  X("draw_text_transformed_colour", F_DrawTextTransformedColour, 11)          \
  X("draw_text_ext_color", F_DrawTextExtColour, 10)                           \
  X("draw_text_ext_colour", F_DrawTextExtColour, 10)                          \
  X("draw_text_ext_transformed_color", F_DrawTextExtTransformedColour, 13)    \
  X("draw_text_ext_transformed_colour", F_DrawTextExtTransformedColour, 13)   \
  X("draw_self", F_DrawSelf, 0)                                               \
  X("draw_sprite", F_DrawSprite, 4)                                           \
  X("draw_sprite_ext", F_DrawSpriteExt, 9)                                    \
  X("draw_sprite_pos", F_DrawSpritePos, 11)                                   \
  X("draw_sprite_stretched", F_DrawSpriteStretched, 6)                        \
  X("draw_sprite_stretched_ext", F_DrawSpriteStretchedExt, 8)                 \
  X("draw_sprite_part", F_DrawSpritePart, 8)                                  \
  X("draw_sprite_part_ext", F_DrawSpritePartExt, 12)                          \
  X("draw_sprite_general", F_DrawSpriteGeneral, 16)                           \
  X("draw_sprite_tiled", F_DrawSpriteTiled, 4)                                \
  X("draw_sprite_tiled_ext", F_DrawSpriteTiledExt, 8)                         \
  X("shader_enable_corner_id", F_ShaderEnableCornerId, 1)                     \
  /* surfaces */                                                              \
  X("surface_create", F_SurfaceCreate, -1)                                    \
  X("surface_create_ext", F_SurfaceCreateExt, 3)                              \
  X("surface_format_is_supported", F_SurfaceFormatIsSupported, 1)             \
  X("surface_get_format", F_SurfaceGetFormat, 1)                              \
  X("surface_resize", F_SurfaceResize, 3)                                     \
  X("surface_free", F_SurfaceFree, 1)                                         \
  X("surface_exists", F_SurfaceExists, 1)                                     \
  X("surface_get_width", F_SurfaceGetWidth, 1)                                \
  X("surface_get_height", F_SurfaceGetHeight, 1)                              \
  X("surface_get_texture", F_SurfaceGetTexture, 1)                            \
  X("surface_get_texture_depth", F_SurfaceGetTextureDepth, 1)                 \
  X("surface_get_target", F_SurfaceGetTarget, 0)                              \
  X("surface_get_target_depth", F_SurfaceGetTargetDepth, 0)                   \
  X("surface_set_target", F_SurfaceSetTarget, -1)                             \
  X("surface_get_target_ext", F_SurfaceGetTargetExt, 1)                       \
  X("surface_set_target_ext", F_SurfaceSetTargetExt, 2)                       \
  X("surface_reset_target", F_SurfaceResetTarget, 0)                          \
  X("surface_depth_disable", F_SurfaceDepthDisable, 1)                        \
  X("surface_get_depth_disable", F_SurfaceGetDepthDisable, 0)                 \
  X("surface_has_depth", F_SurfaceHasDepth, 1)                                \
  X("draw_surface", F_DrawSurface, 3)                                         \
  X("draw_surface_ext", F_DrawSurfaceExt, 8)                                  \
  X("draw_surface_stretched", F_DrawSurfaceStretched, 5)                      \
  X("draw_surface_stretched_ext", F_DrawSurfaceStretchedExt, 7)               \
  X("draw_surface_part", F_DrawSurfacePart, 7)                                \
  X("draw_surface_part_ext", F_DrawSurfacePartExt, 11)                        \
  X("draw_surface_general", F_DrawSurfaceGeneral, 15)                         \
  X("draw_surface_tiled", F_DrawSurfaceTiled, 3)                              \
  X("draw_surface_tiled_ext", F_DrawSurfaceTiledExt, 7)                       \
  X("surface_save", F_SurfaceSave, 2)                                         \
  X("surface_save_part", F_SurfaceSavePart, 6)                                \
  X("surface_getpixel", F_SurfaceGetPixel, 3)                                 \
  X("surface_getpixel_ext", F_SurfaceGetPixelExt, 3)                          \
  X("surface_copy", F_SurfaceCopy, 4)                                         \
  X("surface_copy_part", F_SurfaceCopyPart, 8)                                \
  /* skeletons */                                                             \
  X("skeleton_animation_set", F_SkeletonAnimationSet, 1)                                  \
  X("skeleton_animation_get", F_SkeletonAnimationGet, 0)              \
  X("skeleton_animation_mix", F_SkeletonAnimationMix, 3)                                  \
  X("skeleton_animation_set_ext", F_SkeletonAnimationSetExt, 2)                              \
  X("skeleton_animation_get_ext", F_SkeletonAnimationGet, 1)          \
  X("skeleton_animation_get_duration", F_SkeletonAnimationGetDuration, 1)                         \
  X("skeleton_animation_get_frames", F_SkeletonAnimationGetFrames, 1)                           \
  X("skeleton_animation_clear", F_SkeletonAnimationClear, 1)                                \
  X("skeleton_skin_set", F_SkeletonSkinSet, 2)                                       \
  X("skeleton_skin_get", F_SkeletonSkinGet, 2)                                       \
  X("skeleton_skin_create", F_SkeletonSkinCreate, 2)                                    \
  X("skeleton_attachment_set", F_SkeletonAttachmentSet, 2)                                 \
  X("skeleton_attachment_get", F_SkeletonAttachmentGet, 1)                                 \
  X("skeleton_attachment_create", F_SkeletonAttachmentCreate, 8)                              \
  X("skeleton_attachment_create_colour", F_SkeletonAttachmentCreateColour, 10) \
  X("skeleton_attachment_create_color", F_SkeletonAttachmentCreateColour, 10) \
  X("skeleton_attachment_replace", F_SkeletonAttachmentReplace, 8)                             \
  X("skeleton_attachment_replace_colour", F_SkeletonAttachmentReplaceColour, 10) \
  X("skeleton_attachment_replace_color", F_SkeletonAttachmentReplaceColour, 10) \
  X("skeleton_attachment_destroy", F_SkeletonAttachmentDestroy, 1)                             \
  X("skeleton_attachment_exists", F_SkeletonAttachmentExists, 1)                              \
  X("skeleton_collision_draw_set", F_SkeletonCollisionDrawSet, 1)                             \
  X("skeleton_bone_data_get", F_SkeletonBoneDataGet, 2)                                  \
  X("skeleton_bone_data_set", F_SkeletonBoneDataSet, 2)                                  \
  X("skeleton_bone_state_get", F_SkeletonBoneStateGet, 2)                                 \
  X("skeleton_bone_state_set", F_SkeletonBoneStateSet, 2)                                 \
  X("draw_skeleton", F_DrawSkeleton, 11)                                          \
  X("draw_skeleton_time", F_DrawSkeletonTime, 11)                                     \
  X("draw_skeleton_instance", F_DrawSkeletonInstance, 11)                                 \
  X("draw_skeleton_collision", F_DrawSkeletonCollision, 9)                                 \
  X("draw_enable_skeleton_blendmodes", F_DrawEnableSkeletonBlendmodes, 1)                         \
  X("draw_get_enable_skeleton_blendmodes", F_DrawGetEnableSkeletonBlendmodes, 0)                     \
  X("skeleton_animation_list", F_SkeletonAnimationList, 2)                                 \
  X("skeleton_skin_list", F_SkeletonSkinList, 2)                                      \
  X("skeleton_bone_list", F_SkeletonBoneList, 2)                                      \
  X("skeleton_slot_list", F_SkeletonSlotList, 2)                                      \
  X("skeleton_slot_data", F_SkeletonSlotData, 2)                                      \
  X("skeleton_slot_data_instance", F_SkeletonSlotDataInstance, 1)                             \
  X("skeleton_slot_colour_set", F_SkeletonSlotColourSet, 3)                   \
  X("skeleton_slot_color_set", F_SkeletonSlotColourSet, 3)                    \
  X("skeleton_slot_colour_get", F_SkeletonSlotColourGet, 1)                   \
  X("skeleton_slot_color_get", F_SkeletonSlotColourGet, 1)                    \
  X("skeleton_slot_alpha_get", F_SkeletonSlotAlphaGet, 1)                                 \
  X("skeleton_animation_get_frame", F_SkeletonAnimationGetFrame, 1)                            \
  X("skeleton_animation_set_frame", F_SkeletonAnimationSetFrame, 2)                            \
  X("skeleton_animation_is_looping", F_SkeletonAnimationIsLooping, 1)                           \
  X("skeleton_animation_is_finished", F_SkeletonAnimationIsFinished, 1)                          \
  X("skeleton_animation_get_position", F_SkeletonAnimationGetPosition, 1)                         \
  X("skeleton_animation_set_position", F_SkeletonAnimationSetPosition, 2)                         \
  X("skeleton_animation_get_event_frames", F_SkeletonAnimationGetEventFrames, 2)                     \
  X("skeleton_get_minmax", F_SkeletonGetMinMax, 0)                                     \
  X("skeleton_get_num_bounds", F_SkeletonGetNumBounds, 0)                                 \
  X("skeleton_get_bounds", F_SkeletonGetBounds, 1)                                     \
  X("skeleton_find_slot", F_SkeletonFindSlot, 3)                                      \
  /* vector sprite anti-aliasing */                                           \
  X("draw_enable_swf_aa", F_DrawEnableSwfAA, 1)                               \
  X("draw_set_swf_aa_level", F_DrawSetSwfAALevel, 1)                          \
  X("draw_get_swf_aa_level", F_DrawGetSwfAALevel, 0)                          \
  X("draw_enable_svg_aa", F_DrawEnableSvgAA, 1)                               \
  X("draw_set_svg_aa_level", F_DrawSetSvgAALevel, 1)                          \
  X("draw_get_svg_aa_level", F_DrawGetSvgAALevel, 0)                          \
  /* debugger */                                                              \
  X("ref_create", FilledAtStart, -1) \
  X("dbg_view", FilledAtStart, -1) \
  X("dbg_section", FilledAtStart, -1) \
  X("dbg_slider", FilledAtStart, -1) \
  X("dbg_drop_down", FilledAtStart, -1) \
  X("dbg_watch", FilledAtStart, -1) \
  X("dbg_same_line", FilledAtStart, 0) \
  X("dbg_button", FilledAtStart, -1) \
  X("dbg_text_input", FilledAtStart, -1) \
  X("dbg_checkbox", FilledAtStart, -1) \
  X("dbg_colour", FilledAtStart, -1) \
  X("dbg_color", FilledAtStart, -1) \
  X("dbg_text", FilledAtStart, 1) \
  X("dbg_text_separator", FilledAtStart, -1) \
  X("dbg_sprite", FilledAtStart, -1) \
  X("dbg_view_delete", FilledAtStart, 1) \
  X("dbg_view_exists", FilledAtStart, 1) \
  X("dbg_section_delete", FilledAtStart, 1) \
  X("dbg_section_exists", FilledAtStart, 1) \
  X("dbg_slider_int", FilledAtStart, -1) \
  X("dbg_add_font_glyphs", FilledAtStart, -1) \
  X("dbg_sprite_button", FilledAtStart, -1) \
  X("is_mouse_over_debug_overlay", FilledAtStart, -1) \
  X("is_keyboard_used_debug_overlay", FilledAtStart, -1)

namespace gfxb {

using vm::SetRef;
using vm::SetBool;

// Turns one row of the list into a prototype. Only fn is used here; the script name and the
// argument count of the row are dropped, so X("draw_line", F_DrawLine, 4) gives void
// F_DrawLine(RValue& result, void* self, void* other, int32_t argc_, RValue* args). The trailing
// underscore in argc_ is needed: argc is a parameter of the macro, so a function parameter spelt
// argc would be replaced by the row's number and the line would become int32_t 4, which does not
// compile. The semicolon is part of the macro because the rows follow each other with no
// separator.
#define GRAPHIC_BUILTIN_DECLARE(name, fn, argc) void fn(RValue& result, void* self, void* other, int32_t argc_, RValue* args);
// Expands inside gfxb, so a body has to be defined in that namespace to match its prototype; one
// defined elsewhere is a different function and the reference to it fails at link time. Rows that
// share a function, such as draw_set_color and draw_set_colour with F_DrawSetColour, repeat the
// same declaration, which C++ allows. The debugger rows likewise declare FilledAtStart over and
// over as an ordinary function of this signature. A row added to the list gets its prototype here
// with no further edit, but its place in the list still matters, because position decides the
// function id.
GRAPHIC_BUILTINS(GRAPHIC_BUILTIN_DECLARE)
#undef GRAPHIC_BUILTIN_DECLARE

// Reference type ids of the values these built-ins read and answer.
inline constexpr int32_t kRefSprite = 0x1000001;
// Differs from kRefSprite only in the low bits (6 against 1), so a font and a sprite with the same
// index are told apart by the whole type id; comparing just the high part would mix them up. Being
// inline constexpr, the constant can sit in a header that several sources include without a
// duplicate definition.
inline constexpr int32_t kRefFont = 0x1000006;
// Scripts may also name a surface by plain number, so an argument should be read through
// GetArgSurface and not by testing for this type alone. That call gives -1 for other kinds of
// value, and a number may name no live surface, so the index still has to be checked before use,
// as F_GifAddSurface does with Surface_Exists.
inline constexpr int32_t kRefSurface = 0x8000004;

// A reference value of a type and index.
void SetInt64(RValue& result, int64_t value);
// The running built-in's name, "Unknown Function" outside one.
const char* CurrentName();

// A surface argument (a surface reference or a number; anything else reports and gives -1).
int32_t GetArgSurface(RValue* args, int n);
// The debugger's graphics events (category 4), skipped when the data file turns them off.
void LogGraphicsEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Drops alpha from a pixel result: a number becomes its low 24 bits, an array its first 3.
void DropAlpha(RValue& result);

}  // namespace gfxb

namespace gfxb {
// Display helpers shared by the pixel, capture and window built-ins.
// Room position to a pixel of the screen target through the view being drawn.
void View_RoomToWindow(float x, float y, int32_t* px, int32_t* py);
// The state belongs to a layer above the built-ins: GraphicsBuiltinServices has the matching
// member applicationSurfaceEnabled, for which null means false. Until services are connected
// through Graphics_SetBuiltinServices, code that asks should therefore expect the application
// surface to count as not drawn.
bool ApplicationSurfaceEnabled();
// Sends draw_path's line strips into the vertex batch.
void Primitives_ConnectPathSink();
// The window's client size; the screen target's size without a window.
void ClientSize(int* width, int* height);
}  // namespace gfxb
