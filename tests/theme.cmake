# The theme: the style sheet text, the images it draws, and how the themed window renders.
kestrune_add_test(theme LIBS kestrune_ui GUI)
kestrune_add_test(theme_assets LIBS kestrune_ui GUI)
kestrune_add_test(theme_window LIBS kestrune_ui GUI)

# The image tests read the asset files from the source tree.
target_compile_definitions(tst_theme_assets PRIVATE KESTRUNE_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
