# The desktop URL opener hands URLs to the desktop through Qt Gui.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)
target_link_libraries(brivel_platform PRIVATE Qt6::Gui)
