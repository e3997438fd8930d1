# The CODE entry writer joins the runner_tools library.
target_sources(runner_tools PRIVATE ${CMAKE_CURRENT_LIST_DIR}/code_entry_writer.cpp)
