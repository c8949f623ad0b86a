(function () {
  'use strict';
__KEEP__
  // The new-site warning: the site's domain was registered only recently.
  var site = __SITE__;
  var registered = __REGISTERED__;
  var days = Math.max(0, Math.floor((Date.now() - registered) / 86400000));
  var date = new Date(registered).toLocaleDateString(undefined, { day: 'numeric', month: 'long', year: 'numeric' });
  warn({
    title: days < 2 ? 'This website is brand new' : 'This website is only ' + days + ' days old',
    paras: [site + ' was registered on ' + date + '. Fake shops and phishing pages are nearly always this new: ' +
      'they last a few weeks before they are reported and taken down, and new ones replace them. Real shops, ' +
      'banks and services have usually been around for years.',
      'Take care before you pay, sign in or download anything here.'],
    primary: 'Leave this site',
    onPrimary: function () {
      if (history.length > 1) history.back(); else location.replace('about:blank');
    },
    secondary: 'Continue to the site',
    width: '32em',
    shade: 0.72
  });
})();
