// The application library's entry; the desktop screens come with CommandApp.
